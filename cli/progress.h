#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

// One line of progress on standard error, redrawn in place: faces left, collapses per second,
// time elapsed and an estimate of the time remaining. It is shown only when standard error is
// a terminal and the user did not ask for quiet, so pipelines and logs never see it.
// update() is cheap: it reads the clock only every CheckInterval calls and redraws at most
// every RedrawInterval, so that the shrink it watches does not slow down noticeably.
class Progress
{
public:
    // Enabled only when wanted and standard error is a terminal.
    Progress(bool wanted, std::size_t startFaces, std::size_t targetFaces);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called after every collapse with the current face count.
    void update(std::size_t faces)
    {
        if (enabled_ && ++calls_ % CheckInterval == 0)
            redraw(faces);
    }
    // Called after each block of a run in blocks: the round, the blocks done of the round's,
    // and the faces left in the whole mesh. Always redraws, at most every RedrawInterval.
    void blocks(unsigned round, std::size_t done, std::size_t count, std::size_t faces);
    // Aims the estimate at a new target, for a chain of levels.
    void retarget(std::size_t targetFaces) { targetFaces_ = targetFaces; }
    // Clears the line.
    void finish();

private:
    static constexpr unsigned CheckInterval = 256;
    static constexpr std::chrono::milliseconds RedrawInterval{200};
    using Clock = std::chrono::steady_clock;

    void redraw(std::size_t faces);

    bool enabled_ = false;
    bool shown_ = false;
    unsigned calls_ = 0;
    std::size_t startFaces_;
    std::size_t targetFaces_;
    Clock::time_point start_;
    Clock::time_point lastRedraw_;
};
