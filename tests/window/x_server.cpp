/*
 * Runs a virtual X server as a child process and drives one window at a time on it: finding it by
 * title, reading its pixels, and sending it keys and drags. The first call to Instance starts the
 * server and opens the connection that the other methods share through display_. A failed start is
 * recorded in error_ rather than thrown, so callers look there first. Input requests are queued on
 * that connection in order, and Type and Drag end with a sync that pushes them through.
 */
#include "x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace
{

constexpr auto StartTimeout = std::chrono::seconds(20);

// A window may vanish between two requests about it (its program exited); the failed request
// then just yields nothing instead of ending the test program.
int IgnoreXError(Display*, XErrorEvent*)
{
    // Returning is enough to carry on, whereas Xlib's default handler would print the error and
    // exit the process.
    return 0;
}

}  // namespace

std::size_t Frame::Count(std::uint32_t colour) const
{
    return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

// The local static is built on the first call and destroyed at normal exit, which is what ends the
// server.
XServer& XServer::Instance()
{
    static XServer server;
    return server;
}

XServer::XServer()
{
    Start();
}

XServer::~XServer()
{
    // The connection is closed while the server still runs, because Xlib treats a lost connection
    // as fatal and would exit the process.
    if (display_ != nullptr)
        XCloseDisplay(display_);
    // pid_ is -1 before a start and after a failed fork, and kill with -1 would signal every
    // process the user may signal.
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        // Reaps the child, so no zombie remains.
        waitpid(pid_, nullptr, 0);
    }
}

void XServer::Start()
{
    int ready[2];
    // Both ends are close-on-exec; the child later clears the flag on the write end alone, so that
    // is the only end Xvfb inherits.
    if (pipe2(ready, O_CLOEXEC) != 0)
    {
        error_ = "cannot make a pipe for Xvfb";
        return;
    }
    // Xvfb picks a free display number itself and writes it to this descriptor once it accepts
    // connections, so there is neither a race for a number nor a wait for the socket.
    const std::string readyFd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", readyFd.c_str(), "-screen",  "0",
                          "1280x1024x24", "-nolisten",  "tcp",           "-noreset", nullptr};
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was set up; in that case the signal would never come.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        fcntl(ready[1], F_SETFD, 0);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(argv[0], const_cast<char* const*>(argv));
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies closes the last write end, so the read
    // below sees end of file at once instead of waiting for the timeout.
    close(ready[1]);
    if (pid_ < 0)
    {
        close(ready[0]);
        error_ = "cannot fork for Xvfb";
        return;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (number.empty() || number.back() != '\n')
    {
        // Recomputed for each byte, so the timeout limits the whole wait and not each read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{ready[0], POLLIN, 0};
        char c;
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0 ||
            read(ready[0], &c, 1) != 1)
            break;
        number += c;
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n')
    {
        error_ = "Xvfb did not start (scripts/setup.sh installs it)";
        return;
    }
    // Only a number ended by a newline is complete: "99" and a newline become display ":99".
    number.pop_back();
    displayName_ = ":" + number;

    XSetErrorHandler(IgnoreXError);
    display_ = XOpenDisplay(displayName_.c_str());
    if (display_ == nullptr)
    {
        error_ = "cannot connect to Xvfb on " + displayName_;
        return;
    }
    int event, xerror, major, minor;
    if (!XTestQueryExtension(display_, &event, &xerror, &major, &minor))
    {
        error_ = "Xvfb has no XTEST extension";
        return;
    }
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, Undrawn);
    // A new background shows only once the window is cleared; the sync then makes sure the server
    // has done it before Start returns.
    XClearWindow(display_, root);
    XSync(display_, False);
}

Window XServer::FindWindow(const std::string& title)
{
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return 0;
    // XQueryTree lists children from bottom to top and later matches overwrite earlier ones, so
    // among equal titles the topmost viewable window wins.
    Window found = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display_, children[i], &name) && name != nullptr && title == name &&
            XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        if (name != nullptr)
            XFree(name);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

std::pair<int, int> XServer::Position(Window window)
{
    // The zeros are the result when the window no longer exists.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

Frame XServer::Capture(Window window)
{
    Frame frame;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
        return frame;
    XImage* image =
        XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // The window can still vanish after the check above, and then the frame stays empty.
    if (image == nullptr)
        return frame;
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.pixels.reserve(static_cast<std::size_t>(frame.width) * frame.height);
    // Row by row, matching Frame::at: with width 4, pixel (1, 2) lands at index 2 * 4 + 1 = 9. The
    // mask drops bits above the 24 colour bits, so values compare equal to constants such as
    // White.
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            frame.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return frame;
}

// Turns window coordinates into root coordinates, which the fake motion needs. It does not flush;
// the caller syncs.
void XServer::MovePointer(Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
}

bool XServer::Type(Window window, char character)
{
    return Type(window, std::string(1, character));
}

bool XServer::Type(Window window, const std::string& characters)
{
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes))
        MovePointer(window, attributes.width / 2, attributes.height / 2);
    // Fake keys carry no window of their own: the server delivers them according to the focus, so
    // it must be set before the first key.
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    bool typed = true;
    for (const char character : characters)
    {
        // A letter's key is looked up by its lower-case keysym and Shift supplies the case: 'A'
        // becomes Shift down, a down, a up, Shift up.
        const bool upper = std::isupper(static_cast<unsigned char>(character)) != 0;
        // Keysyms of printable ASCII are the character codes.
        const KeySym symbol =
            static_cast<KeySym>(std::tolower(static_cast<unsigned char>(character)));
        const KeyCode key = XKeysymToKeycode(display_, symbol);
        if (key == 0 || (upper && shift == 0))
        {
            typed = false;
            break;
        }
        if (upper)
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        if (upper)
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    // Also runs after an early break, so keys queued before the unmapped character still reach the
    // server.
    XSync(display_, False);
    return typed;
}

void XServer::Drag(Window window, unsigned button, int fromX, int fromY, int toX, int toY)
{
    MovePointer(window, fromX, fromY);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    MovePointer(window, toX, toY);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}
