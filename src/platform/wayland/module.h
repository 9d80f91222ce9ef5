// The Wayland back ends live in a module of their own, loaded only when a
// Wayland session is named: a run on X11, or the usage lines, never pays for
// loading libwayland-client. This is what the module and the entry share.
#ifndef KALIVERO_PLATFORM_WAYLAND_MODULE_H
#define KALIVERO_PLATFORM_WAYLAND_MODULE_H

#include <cstdint>
#include <cstdlib>

#include "platform/backends.h"

// A variable that names the session: set and not empty, WAYLAND_SOCKET as
// WAYLAND_DISPLAY. libwayland would fall back to "wayland-0" where neither
// is, and an empty WAYLAND_SOCKET fails its connection: neither names one.
inline bool IsNamed(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// What the module made of the session.
enum class WaylandAnswer : int {
    NoCompositor = 0, // nobody listens where the session is named: X11's turn
    Done = 1,         // a compositor answered; *result is its result
    NoProtocol = 2,   // it speaks neither KDE's nor the wlroots protocol: *compositor names it
};

// Found by the dynamic linker through the command's run path.
constexpr const char* kWaylandModule = "kalivero-wayland.so";
constexpr const char* kWaylandEntry = "KaliveroChangeOnWayland";

// The deadline crosses into the module as nanoseconds of the monotonic clock,
// which the command and the module read alike. A pidfd handed out in
// *compositor is the caller's to close.
using WaylandEntry = int (*)(const DEVMODEA* request, std::int64_t deadline, LONG* result,
                             PeerProcess* compositor);

#endif
