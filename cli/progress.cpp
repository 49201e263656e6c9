#include "cli/progress.h"

#include <unistd.h>

Progress::Progress(bool wanted, std::size_t startFaces, std::size_t targetFaces)
    : enabled_(wanted && ::isatty(STDERR_FILENO) == 1),
      startFaces_(startFaces),
      targetFaces_(targetFaces),
      start_(Clock::now()),
      lastRedraw_(start_)
{
}

Progress::~Progress()
{
    finish();
}

void Progress::redraw(std::size_t faces)
{
    // The first check draws at once, so that even a short run shows it is working.
    const Clock::time_point now = Clock::now();
    if (shown_ && now - lastRedraw_ < RedrawInterval)
        return;
    lastRedraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // A collapse removes two faces, one on a boundary; faces per second over two is close to
    // collapses per second and needs no extra count.
    const double removed = static_cast<double>(startFaces_ > faces ? startFaces_ - faces : 0);
    const double perSecond = elapsed > 0.0 ? removed / elapsed : 0.0;
    const double left = faces > targetFaces_ ? static_cast<double>(faces - targetFaces_) : 0.0;
    const double remaining = perSecond > 0.0 ? left / perSecond : 0.0;
    std::fprintf(stderr, "\r%zu faces left, %.0f collapses/s, %.1f s elapsed, %.1f s remaining  ",
                 faces, perSecond / 2.0, elapsed, remaining);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::blocks(unsigned round, std::size_t done, std::size_t count, std::size_t faces)
{
    if (!enabled_)
        return;
    const Clock::time_point now = Clock::now();
    if (shown_ && done < count && now - lastRedraw_ < RedrawInterval)
        return;
    lastRedraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\rround %u: %zu of %zu blocks, %zu faces left, %.1f s elapsed  \033[K",
                 round, done, count, faces, elapsed);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
