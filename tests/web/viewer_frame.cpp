// The desktop viewer's picture of a mesh, for the page's screenshot to be compared with: runs
// the real meshlod on the mesh in a private Xvfb, hides the outlines ('2': the page shows none
// by default), waits for the frame to settle and writes it as a binary PPM.
//
//   viewer_frame MESHLOD MESH OUT.ppm

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "window/program_run.h"
#include "window/x_server.h"

namespace
{

constexpr const char* WindowTitle = "Quadric Error Metrics - Brevant";
constexpr auto Timeout = std::chrono::seconds(120);

bool Await(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: viewer_frame MESHLOD MESH OUT.ppm\n");
        return 2;
    }
    XServer& server = XServer::Instance();
    if (!server.error().empty())
    {
        std::fprintf(stderr, "viewer_frame: %s\n", server.error().c_str());
        return 77;
    }
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::map<std::string, std::string> environment{
        {"DISPLAY", server.displayName()},
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
    ProgramRun run(argv[1], {argv[2]}, std::filesystem::current_path(), environment);
    Window window = 0;
    const auto drawn = [&]
    {
        const Frame frame = server.Capture(window);
        return !frame.empty() && frame.Count(XServer::Undrawn) == 0 && frame.NonWhite() > 0;
    };
    if (!Await(
            [&]
            {
                window = server.FindWindow(WindowTitle);
                return window != 0 && drawn();
            }))
    {
        std::fprintf(stderr, "viewer_frame: no window drawn\n");
        return 1;
    }
    const Frame both = server.Capture(window);
    server.Type(window, '2');
    Frame frame;
    // The same frame twice in a row, different from the one with outlines, is the one to keep.
    if (!Await(
            [&]
            {
                Frame now = server.Capture(window);
                const bool settled = !now.empty() && now == frame && now != both;
                frame = std::move(now);
                return settled;
            }))
    {
        std::fprintf(stderr, "viewer_frame: the outlines did not go\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", frame.width, frame.height);
    for (const std::uint32_t pixel : frame.pixels)
    {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
