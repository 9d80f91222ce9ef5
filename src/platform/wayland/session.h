// The Wayland session this process runs in: connecting only where one is named,
// waits that end at a deadline, and the globals the compositor advertises.
#ifndef KALIVERO_PLATFORM_WAYLAND_SESSION_H
#define KALIVERO_PLATFORM_WAYLAND_SESSION_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backends.h"

struct wl_display;
struct wl_interface;
struct wl_registry;

using Deadline = std::chrono::steady_clock::time_point;

struct WaylandGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

struct WaylandSession {
    Deadline deadline; // of the whole run
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<WaylandGlobal> globals; // in the order the compositor announced them
};

// The compositor the environment names, or null when nobody takes the
// connection: *timedOut when one listens but accepted none by the deadline.
wl_display* ConnectSession(Deadline deadline, bool* timedOut);

// The process that took the connection, an inherited one included.
PeerProcess PeerOf(wl_display* display);

// Reads the compositor's globals; false when it does not answer in time.
bool ReadGlobals(WaylandSession* session);

void CloseSession(WaylandSession* session);

// Dispatches events until *done, the deadline, or a broken connection; true
// only for *done on a healthy connection.
bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline);

// Every request sent so far answered, every event before it dispatched.
bool RoundTrip(wl_display* display, Deadline deadline);

// The first global of that interface, or null.
const WaylandGlobal* FindGlobal(const WaylandSession& session, const char* interface);

// Binds the global at its advertised version, at most the one we speak.
void* BindGlobal(const WaylandSession& session, const WaylandGlobal& global,
                 const wl_interface* interface, std::uint32_t spoken);

// wl_output_transform as quarter turns: the flipped ones turn alike.
std::uint8_t QuarterTurns(std::int32_t transform);

// The Wayland back ends, given a session whose globals are read.
LONG ChangeOnWlroots(const WaylandSession& session, const DEVMODEA& request);
LONG ChangeOnKde(const WaylandSession& session, const DEVMODEA& request);

#endif
