// The Wayland session this process runs in: connecting only where one is named,
// waits that end at a deadline, and the globals the compositor advertises.
#ifndef KALIVERO_PLATFORM_WAYLAND_SESSION_H
#define KALIVERO_PLATFORM_WAYLAND_SESSION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wayland-client-core.h>

#include "platform/backend.h"
#include "platform/causes.h"
#include "platform/deadline.h"
#include "platform/desktop/change.h"
#include "platform/desktop/desktop.h"
#include "platform/handle.h"

struct wl_registry;

// A scale crosses the protocols as wl_fixed_t, 24.8 fixed point: scales read
// back within one step of it are the scale sent.
constexpr double kFixedScaleStep = 1.0 / 256;

// A proxy owned: let go by the request or the client-side destroy its
// protocol gives it, once, when its owner goes.
template <typename T, void (*Destroy)(T*)> using Proxy = Handle<T, Destroy>;

// The scanner's destroy functions are static inline, one copy in each file:
// a type declared in a header names this one instead, the same everywhere.
void DestroyRegistry(wl_registry* registry);

using Display = Proxy<wl_display, wl_display_disconnect>;
using Registry = Proxy<wl_registry, DestroyRegistry>;

struct WaylandGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// Its listener points at it: it stays where it was made. The registry goes
// before the connection.
struct WaylandSession {
    Deadline deadline;      // of the whole run
    bool inherited = false; // WAYLAND_SOCKET: there is no second connection
    std::string path;       // of the socket connected to, for a second one
    Display display;
    Registry registry;
    std::vector<WaylandGlobal> globals; // in the order the compositor announced them
    bool tooManyGlobals = false;        // past kMostGlobals: not read
    TraceText* trace = nullptr;         // the command's, where one is asked for
};

// Far above what a compositor with kMostOutputs outputs advertises.
constexpr std::size_t kMostGlobals = 1024;

// Where WAYLAND_DISPLAY points, as libwayland reads it: an absolute path, or a
// name under XDG_RUNTIME_DIR. Empty when it points nowhere.
std::string NamedSocketPath();

// The compositor at the socket path, or null when nobody takes the
// connection: *timedOut when one listens but accepted none by the deadline,
// *error the system's error where connect gave one.
Display ConnectPath(const std::string& path, Deadline deadline, bool* timedOut, int* error);

// The compositor the environment names, as ConnectPath connects it.
Display ConnectSession(Deadline deadline, bool* timedOut, int* error);

// The caller's compositors that answer in its runtime directory, for a run
// where nothing names one. Each socket is given kProbeLimit of the run's
// deadline: one that takes the connection and never answers counts as none.
struct FoundSessions {
    std::string directory;          // where it looked; empty: nowhere
    std::vector<std::string> names; // of their sockets, in sorted order
    Display display;                // connected to the one, where one alone answers
    std::string path;               // of its socket
};

constexpr std::chrono::seconds kProbeLimit{1};

FoundSessions FindSessions(Deadline deadline);

// The descriptor WAYLAND_SOCKET names, where it is a connected Unix stream
// socket beyond the standard streams; else -1.
int InheritedSocket();

// The process that took the connection, an inherited one included.
PeerProcess PeerOf(wl_display* display);

// Reads the compositor's globals; false when it does not answer in time or
// advertises more than kMostGlobals.
bool ReadGlobals(WaylandSession* session);

// A new connection to the session's compositor, its globals read, for a look
// after the first broke; false where the first was inherited.
bool ConnectAgain(const WaylandSession& broken, WaylandSession* session);

// Dispatches events until *done, the deadline, or a broken connection; true
// only for *done on a healthy connection.
bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline);

// Every request sent so far answered, every event before it dispatched.
bool RoundTrip(wl_display* display, Deadline deadline);

// The first global of that interface, matched by the generated interface's
// own name, or null.
const WaylandGlobal* FindGlobal(const WaylandSession& session, const wl_interface& interface);

// Bind's untyped half: null where the global is of another interface.
void* BindGlobal(const WaylandSession& session, const WaylandGlobal& global,
                 const wl_interface& interface, std::uint32_t spoken);

// The global bound as the interface whose generated code speaks to T, at its
// advertised version, at most the one we speak; null where it is of another
// interface.
template <typename T>
T* Bind(const WaylandSession& session, const WaylandGlobal& global, const wl_interface& interface,
        std::uint32_t spoken)
{
    return static_cast<T*>(BindGlobal(session, global, interface, spoken));
}

// The first global of the interface, bound as Bind binds it; null where none is
// advertised.
template <typename T>
T* BindFirst(const WaylandSession& session, const wl_interface& interface, std::uint32_t spoken)
{
    const WaylandGlobal* global = FindGlobal(session, interface);
    return global != nullptr ? Bind<T>(session, *global, interface, spoken) : nullptr;
}

// A listener's slot for an event the command has no use for: libwayland calls
// the slot of every event it receives, and aborts on a null one.
template <typename Object, typename... Values>
void Ignore(void* /*data*/, Object* /*object*/, Values... /*values*/)
{
}

// The connection broke: a protocol error, or a cut.
bool IsBroken(const WaylandSession& session);

// Why a reading failed: the wait, or what the compositor sent.
std::string ReadCause(const WaylandSession& session);

inline void Answered(void* data, Verdict verdict)
{
    static_cast<Answer*>(data)->verdict = verdict;
    static_cast<Answer*>(data)->given = true;
}

constexpr PeerWords kCompositorWords{"the compositor", "the compositor's answer to the change",
                                     "answered succeeded"};

// What the change sequence asks of a Wayland back end, from its three own
// steps: read(session, &reading) and derive(&reading), which lists the desktop
// anew from what the reading's proxies were told since, false past the bound;
// apply(session, reading, plan, until) -> Verdict. A reading owns its proxies
// and remembers the session they are on; a new connection, made only where the
// first broke, is `again`, which outlives every reading.
template <typename Reading, typename ReadFn, typename DeriveFn, typename ApplyFn>
struct WaylandSteps {
    const WaylandSession& session;
    WaylandSession& again;
    ReadFn readOn;
    DeriveFn derive;
    ApplyFn applyOn;

    std::string ReadOn(const WaylandSession& on, Reading* reading) const
    {
        reading->session = &on;
        return readOn(on, reading) ? std::string() : ReadCause(on);
    }
    std::string Read(Reading* reading) const
    {
        return ReadOn(session, reading);
    }
    Answer Apply(const Reading& reading, const DesktopPlan& plan, Deadline until) const
    {
        return Answer{applyOn(*reading.session, reading, plan, until), true, ""};
    }
    bool Received(Reading* reading, bool roundTrip) const
    {
        return (!roundTrip || RoundTrip(reading->session->display.get(), session.deadline)) &&
               derive(reading);
    }
    std::string ReadAgain(Reading* reading, bool /*answered*/) const
    {
        const bool broken = IsBroken(session);
        if (broken && !ConnectAgain(session, &again))
            return ReadCause(session);
        return ReadOn(broken ? again : session, reading);
    }
    Unseen SameUnseen(const Reading& /*now*/, const Reading& /*before*/,
                      const DesktopPlan& /*plan*/) const
    {
        return Unseen{};
    }
};

// One try of the change sequence on a Wayland back end.
template <typename Reading, typename Read, typename Derive, typename Apply>
Tried ChangeOnWayland(const WaylandSession& session, const PeerWords& words,
                      const DEVMODEA& request, Read read, Derive derive, Apply apply)
{
    WaylandSession again;
    const WaylandSteps<Reading, Read, Derive, Apply> steps{session, again, read, derive, apply};
    return ChangeOnce<Reading>(steps, words, session.deadline, request, session.trace);
}

// The Wayland back ends, given a session whose globals are read.
Outcome ChangeOnWlroots(const WaylandSession& session, const DEVMODEA& request);
Outcome ChangeOnKde(const WaylandSession& session, const DEVMODEA& request);

#endif
