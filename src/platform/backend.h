// What the command and every back end's module share: the one entry each
// module exports, and the answer it gives. Plain C records, for they cross
// from one binary to another.
#ifndef KALIVERO_PLATFORM_BACKEND_H
#define KALIVERO_PLATFORM_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/display_settings.h"

// The process at the far end of a connection, as the kernel names it to this
// one: its pid (0 where it lies outside this pid namespace or is unknown), and
// a pidfd (-1: none), which names it even once its pid is reused.
struct PeerProcess {
    std::uint32_t pid;
    int pidfd;
};

constexpr std::size_t kCauseSize = 256;

// Not mine: the session is not this back end's, and the command tries the
// next. Mine: the code ends the run, and a refusal says why, in one line.
struct BackendAnswer {
    bool mine;
    LONG code;
    // A Wayland compositor took the connection but offers no output
    // management: GNOME's is tried, for that process alone. Its pidfd is the
    // command's to close.
    bool foundCompositor;
    PeerProcess compositor;
    char cause[kCauseSize];
};

// The trace for a report (KALIVERO_TRACE=1): lines the command writes after
// its usual output, each prefixed and ended, cleaned and bounded where they
// are made. The command's own record; a module only appends to it.
constexpr std::size_t kTraceSize = 65536;
struct TraceText {
    std::size_t length; // of text, which stays terminated
    bool cut;           // a line found no room: the rest is left out, and said so
    char text[kTraceSize];
};

// Every module exports its entry under this name. The deadline crosses as
// nanoseconds of the monotonic clock, which the command and its modules read
// alike; compositor is null unless one was found; trace is null unless asked.
constexpr const char* kBackendEntry = "KaliveroChange";
using BackendEntry = BackendAnswer (*)(const DEVMODEA* request, std::int64_t deadline,
                                       const PeerProcess* compositor, TraceText* trace);

// A variable that names the session: set and not empty, WAYLAND_SOCKET as
// WAYLAND_DISPLAY. libwayland would fall back to "wayland-0" where neither
// is, and an empty WAYLAND_SOCKET fails its connection: neither names one.
inline bool IsNamed(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

#endif
