// The Wayland session this process runs in: connecting only where one is named,
// waits that end at a deadline, and the globals the compositor advertises.
#ifndef KALIVERO_PLATFORM_WAYLAND_SESSION_H
#define KALIVERO_PLATFORM_WAYLAND_SESSION_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/desktop/desktop.h"

struct wl_display;
struct wl_interface;
struct wl_registry;

struct WaylandGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

struct WaylandSession {
    Deadline deadline;      // of the whole run
    bool inherited = false; // WAYLAND_SOCKET: there is no second connection
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<WaylandGlobal> globals; // in the order the compositor announced them
    bool tooManyGlobals = false;        // past kMostGlobals: not read
};

// Far above what a compositor with kMostOutputs outputs advertises.
constexpr std::size_t kMostGlobals = 1024;

// The compositor the environment names, or null when nobody takes the
// connection: *timedOut when one listens but accepted none by the deadline.
wl_display* ConnectSession(Deadline deadline, bool* timedOut);

// The process that took the connection, an inherited one included.
PeerProcess PeerOf(wl_display* display);

// Reads the compositor's globals; false when it does not answer in time or
// advertises more than kMostGlobals.
bool ReadGlobals(WaylandSession* session);

// A new connection to the session's compositor, its globals read, for a look
// after the first broke; false where the first was inherited.
bool ConnectAgain(const WaylandSession& broken, WaylandSession* session);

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

// The connection broke: a protocol error, or a cut.
bool IsBroken(const WaylandSession& session);

// After a lost or failed answer: the desktop read again, on the same
// connection while it lives, else on a new one; what was asked shown is a
// success, and a desktop neither as asked nor as before is set back once.
// read(on, &now), setBack(on, now, plan) and forget(&now) are the back end's.
template <typename Reading, typename Read, typename SetBack, typename Forget>
LONG LookAgain(const WaylandSession& session, const Desktop& before, const DesktopPlan& plan,
               bool failed, Read read, SetBack setBack, Forget forget)
{
    WaylandSession again;
    const bool broken = IsBroken(session);
    const WaylandSession& on = broken ? again : session;
    Reading now;
    LONG result = DISP_CHANGE_FAILED;
    if ((!broken || ConnectAgain(session, &again)) && read(on, &now)) {
        const Look look = Judge(now.desktop, before, plan, failed);
        if (look == Look::Asked)
            result = DISP_CHANGE_SUCCESSFUL;
        else if (look == Look::Undo)
            setBack(on, now, PlanBack(now.desktop, before));
    }
    forget(&now);
    CloseSession(&again);
    return result;
}

// The Wayland back ends, given a session whose globals are read.
LONG ChangeOnWlroots(const WaylandSession& session, const DEVMODEA& request);
LONG ChangeOnKde(const WaylandSession& session, const DEVMODEA& request);

#endif
