// The run's one deadline, by which every back end's every wait ends.
#ifndef KALIVERO_PLATFORM_DEADLINE_H
#define KALIVERO_PLATFORM_DEADLINE_H

#include <algorithm>
#include <chrono>
#include <cstdint>

using Deadline = std::chrono::steady_clock::time_point;

// No run waits longer than this, from the moment it starts, whatever the
// back end: connecting, reading, applying, GNOME's bus included.
constexpr std::chrono::seconds kWaitLimit{10};
// Once a change is sent, its answer is awaited until this long before the
// deadline: a lost answer leaves the time to read the desktop again.
constexpr std::chrono::seconds kAnswerMargin{2};

// What is left of it, for poll: 0 once it has passed.
inline int MillisecondsLeft(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1000 * kWaitLimit.count()));
}

// It crosses into a module as nanoseconds of the monotonic clock, which the
// command and its modules read alike.
inline std::int64_t DeadlineToNanoseconds(Deadline deadline)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
        .count();
}

inline Deadline DeadlineFromNanoseconds(std::int64_t nanoseconds)
{
    return Deadline(
        std::chrono::duration_cast<Deadline::duration>(std::chrono::nanoseconds(nanoseconds)));
}

#endif
