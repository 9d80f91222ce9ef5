// The Wayland session this process runs in: connecting only where one is named,
// waits that end at a deadline, and the globals the compositor advertises.
#ifndef KALIVERO_PLATFORM_WAYLAND_SESSION_H
#define KALIVERO_PLATFORM_WAYLAND_SESSION_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/causes.h"
#include "platform/deadline.h"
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

// The connection broke: a protocol error, or a cut.
bool IsBroken(const WaylandSession& session);

// Why a reading failed: the wait, or what the compositor sent.
std::string ReadCause(const WaylandSession& session);

// What became of a configuration sent to the compositor.
enum class Verdict { Lost, Applied, Failed, Cancelled };

// The answer to a configuration, as its listener fills it in.
struct Answer {
    Verdict verdict = Verdict::Lost;
    bool given = false;
};

inline void Answered(void* data, Verdict verdict)
{
    static_cast<Answer*>(data)->verdict = verdict;
    static_cast<Answer*>(data)->given = true;
}

// After a lost or failed answer: the desktop read again, on the same
// connection while it lives, else on a new one; what was asked shown is a
// success, and a desktop neither as asked nor as before is set back once.
template <typename Reading, typename Read, typename Apply, typename Forget>
Outcome LookAgain(const WaylandSession& session, const Reading& before, const DesktopPlan& plan,
                  Verdict verdict, Read read, Apply apply, Forget forget)
{
    const bool failed = verdict == Verdict::Failed;
    WaylandSession again;
    const bool broken = IsBroken(session);
    const WaylandSession& on = broken ? again : session;
    Reading now;
    Outcome result{DISP_CHANGE_FAILED, failed ? RefusedCause("the compositor", "")
                                              : WaitCause(session.deadline - kAnswerMargin,
                                                          "the compositor's answer to the change")};
    if ((!broken || ConnectAgain(session, &again)) && read(on, &now)) {
        const Look look = Judge(now.desktop, before.desktop, plan, failed);
        if (look == Look::Asked)
            result = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        else if (look == Look::Undo)
            apply(on, now, PlanBack(now.desktop, before.desktop), on.deadline);
    }
    forget(&now);
    CloseSession(&again);
    return result;
}

// Every Wayland back end's one try: read the outputs, plan, and where the plan
// changes something, apply it and await the answer until the margin before the
// deadline. read(session, &reading), apply(session, reading, plan, until) and
// forget(&reading) are the back end's.
template <typename Reading, typename Read, typename Apply, typename Forget>
Tried ChangeOnce(const WaylandSession& session, const DEVMODEA& request, Read read, Apply apply,
                 Forget forget)
{
    Reading before;
    Tried tried;
    if (!read(session, &before)) {
        tried.outcome = Outcome{DISP_CHANGE_FAILED, ReadCause(session)};
    } else {
        const DesktopPlan plan = PlanDisplayChange(before.desktop, request);
        tried.outcome = OutcomeOfPlan(plan);
        if (CallsForChange(plan)) {
            const Verdict verdict = apply(session, before, plan, session.deadline - kAnswerMargin);
            tried.changedMeanwhile = verdict == Verdict::Cancelled;
            if (verdict == Verdict::Applied)
                tried.outcome = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
            else if (tried.changedMeanwhile)
                tried.outcome = Outcome{DISP_CHANGE_FAILED, kCancelledCause};
            else
                tried.outcome = LookAgain(session, before, plan, verdict, read, apply, forget);
        }
    }
    forget(&before);
    return tried;
}

// The Wayland back ends, given a session whose globals are read.
Outcome ChangeOnWlroots(const WaylandSession& session, const DEVMODEA& request);
Outcome ChangeOnKde(const WaylandSession& session, const DEVMODEA& request);

#endif
