#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One frame of a window as the X server holds it, pixels row by row as 0xRRGGBB.
struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    static constexpr std::uint32_t White = 0xFFFFFF;

    bool empty() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[y * width + x]; }
    std::size_t Count(std::uint32_t colour) const;
    std::size_t NonWhite() const { return pixels.size() - Count(White); }
    bool operator==(const Frame&) const = default;
};

// A private Xvfb for the test program, on a display number the server picks itself, with one
// client connection to it. Input comes through the XTEST extension, so the program under test
// sees ordinary key and button events. Started on first use and ended, by its process id, when
// the test program exits (or, through the parent-death signal, when the test program dies).
class XServer
{
public:
    // Windows the program has not drawn into yet show the root background, which is set to
    // this colour: no frame the program draws contains it.
    static constexpr std::uint32_t Undrawn = 0xFF00FF;

    // The server of this test program; check error() before use.
    static XServer& Instance();

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    // Empty when the server runs and accepts connections, otherwise why not.
    const std::string& error() const { return error_; }
    const std::string& displayName() const { return displayName_; }

    // The viewable top-level window with this title, or 0.
    Window FindWindow(const std::string& title);
    // Where the window's top left corner is on the screen.
    std::pair<int, int> Position(Window window);
    // The window's current content; empty when the window is gone or not viewable.
    Frame Capture(Window window);

    // Types one character (upper-case letters with Shift) into the window. False when the
    // keyboard map has no key for it.
    bool Type(Window window, char character);
    // Types the characters in one burst, as a fast typist would; false, after typing those
    // before it, at the first character the keyboard map has no key for.
    bool Type(Window window, const std::string& characters);
    // Presses the X button (1 left, 2 middle, 3 right) at one point of the window, moves the
    // pointer to another in one movement and releases the button there: the program sees one
    // motion event, so a drag that changes the view gives exactly one new frame.
    void Drag(Window window, unsigned button, int fromX, int fromY, int toX, int toY);

private:
    XServer();
    void Start();
    void MovePointer(Window window, int x, int y);

    std::string error_;
    std::string displayName_;
    int pid_ = -1;
    Display* display_ = nullptr;
};
