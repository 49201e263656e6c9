/*
 * Drives the command line through RunCli in fresh scratch directories and judges it by exit
 * status, standard error and the files left behind. The first test makes one stream in two ways,
 * directly from simplify and by converting the progressive mesh of the same run, then parses both
 * with StreamReader and compares what they hold. The second passes arguments that must be refused
 * and looks for the offending path or value in the error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "io/stream_format.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

std::vector<std::uint8_t> Bytes(const std::string& path)
{
    const std::string text = ReadFileBytes(path);
    // The braces pick the vector's iterator-range constructor, since iterators do not convert to
    // bytes; each char becomes an unsigned byte, the form StreamReader is given.
    return {text.begin(), text.end()};
}

// `simplify --stream` writes the levels `convert` makes of the --pm file, with either method:
// the positions are the line format's, as written. The viewer's stream is that file's, byte for
// byte; the pipeline engine's adds the error of every level, which its line file does not keep.
TEST(StreamCliTest, SimplifyStreamIsTheConvertedProgressiveMesh)
{
    for (const char* method : {"quality", "viewer"})
    {
        SCOPED_TRACE(method);
        // Made anew for each method, so that the count of directory entries below is not raised by
        // the other method's files.
        const ScratchDirectory scratch;
        const CliRun simplify =
            RunCli(scratch.path(),
                   {"simplify", BundledMesh("bunny.m"), "-o", "c.obj", "--faces", "300", "--method",
                    method, "--pm", "b.pm", "--stream", "b.mlds", "--report", "r.json"});
        ASSERT_EQ(simplify.status, 0) << simplify.err;
        const CliRun convert = RunCli(scratch.path(), {"convert", "b.pm", "B.MLDS"});
        ASSERT_EQ(convert.status, 0) << convert.err;
        const auto bytes = Bytes(scratch.file("b.mlds"));
        // The five entries are c.obj, b.pm, b.mlds, r.json and B.MLDS; the two streams are
        // separate entries because their names differ in case.
        const auto converted = Bytes(scratch.file("B.MLDS"));
        // Nothing is left beside the stream.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                                std::filesystem::directory_iterator()),
                  5);

        StreamReader reader;
        ASSERT_TRUE(reader.Read(bytes));
        EXPECT_TRUE(reader.complete());
        EXPECT_LE(reader.header().coarseFaces, 300u);
        StreamReader fromFile;
        ASSERT_TRUE(fromFile.Read(converted));
        EXPECT_EQ(reader.positions(), fromFile.positions());
        EXPECT_EQ(reader.faces(), fromFile.faces());
        ASSERT_EQ(reader.splits().size(), fromFile.splits().size());
        if (std::string(method) == "viewer")
        {
            EXPECT_EQ(bytes, converted);
        }
        else
        {
            // The coarsest level's error is the run's, and finer levels' errors do not grow.
            ASSERT_TRUE(reader.header().hasErrors);
            // Must hold before front() is read, which is undefined on an empty vector.
            ASSERT_FALSE(reader.splits().empty());
            const std::string report = ReadFileBytes(scratch.file("r.json"));
            const auto errorAt = report.find("\"absolute\": ");
            ASSERT_NE(errorAt, std::string::npos);
            // The searched text, with its quotes, colon and space, is 12 characters long, so the
            // substring starts at the number; stof stops at the first character that cannot belong
            // to it.
            EXPECT_FLOAT_EQ(reader.splits().front().error, std::stof(report.substr(errorAt + 12)));
            for (std::size_t k = 1; k < reader.splits().size(); ++k)
                EXPECT_LE(reader.splits()[k].error, reader.splits()[k - 1].error);
        }
        // The refinement ends at the input.
        const CliRun info = RunCli(scratch.path(), {"info", BundledMesh("bunny.m"), "--json"});
        EXPECT_NE(info.out.find("\"faces\": " + std::to_string(reader.header().faces)),
                  std::string::npos)
            << info.out;
    }
}

TEST(StreamCliTest, FailuresNameTheFileAndLeaveNoFile)
{
    const ScratchDirectory scratch;
    // A good b.pm leaves the output path or the port as the only reason for its cases to fail.
    ASSERT_EQ(RunCli(scratch.path(), {"convert", BundledMesh("bunny.m"), "b.pm"}).status, 0);
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
        const char* absent;
    };
    // Port 70000 lies above 65535, the largest a 16-bit port can hold. A null last field means
    // that no output file is looked for.
    const Case cases[] = {
        {"missing input", {"convert", "none.pm", "out.mlds"}, "none.pm", "out.mlds"},
        {"unwritable output",
         {"convert", "b.pm", "no/such/dir/out.mlds"},
         "no/such/dir/out.mlds",
         nullptr},
        {"stream beside a missing directory",
         {"simplify", BundledMesh("bunny.m"), "-o", "c.m", "--faces", "100", "--stream",
          "gone/x.mlds"},
         "gone/x.mlds",
         nullptr},
        {"serve a missing file", {"serve", "none.mlds", "--port", "0"}, "none.mlds", nullptr},
        {"serve a port out of range", {"serve", "b.pm", "--port", "70000"}, "70000", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(scratch.path(), c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.absent != nullptr)
        {
            EXPECT_FALSE(std::filesystem::exists(scratch.file(c.absent)));
        }
    }
}

}  // namespace
