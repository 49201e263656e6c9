/*
 * Routes messages into a string, writes some through a shrink and a direct call, then checks that
 * the string and standard output each hold only their own share.
 */
#include "mesh/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "simplify/simplify_step.h"
#include "support/fixtures.h"

namespace
{

TEST(MessagesTest, SinkReceivesTheFormattedTextAndAnEmptySinkRestoresStandardOutput)
{
    std::string received;
    SetMessageSink([&received](std::string_view text) { received += text; });
    auto mesh = UnitSquare();
    mesh->initializeEdgeCosts();
    testing::internal::CaptureStdout();
    Shrink(*mesh, 1);
    const std::string longText = "long text beyond any small buffer: " + std::string(300, 'x');
    Say("%s %d%%\n", longText.c_str(), 7);
    // The sink refers to a local string, so it must not outlive this test.
    SetMessageSink({});
    Say("back %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back 3\n");
    EXPECT_EQ(received,
              "ERROR: Cannot shrink mesh past a single triangle.\n"
              "Shunk mesh to 2 faces; no more can be done.\n" +
                  longText + " 7%\n");
}

}  // namespace
