// The back end of a Wayland session, chosen by the globals its compositor
// advertises. There X11 would be Xwayland, whose modes change no real screen:
// once a compositor answers, nothing falls back to it.
#include <type_traits>

#include "platform/answer.h"
#include "platform/causes.h"
#include "platform/wayland/session.h"

// The compositor's own protocol, or none: then GNOME's bus is looked at, for
// this compositor alone.
static BackendAnswer ChangeOnCompositor(const WaylandSession& session, const DEVMODEA& request)
{
    if (FindGlobal(session, "kde_output_management_v2") != nullptr)
        return Mine(ChangeOnKde(session, request));
    if (FindGlobal(session, "zwlr_output_manager_v1") != nullptr)
        return Mine(ChangeOnWlroots(session, request));
    BackendAnswer answer = NotMine();
    answer.foundCompositor = true;
    answer.compositor = PeerOf(session.display.get());
    return answer;
}

// Not mine when nobody listens where the session is named: X11's turn.
extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadline, const PeerProcess* /*compositor*/)
{
    WaylandSession session;
    session.deadline = DeadlineFromNanoseconds(deadline);
    session.inherited = IsNamed("WAYLAND_SOCKET");
    bool timedOut = false;
    session.display = ConnectSession(session.deadline, &timedOut);
    // An inherited descriptor that is no connection is refused, not passed on.
    if (session.display == nullptr && session.inherited)
        return Mine(Outcome{DISP_CHANGE_FAILED, kInheritedSocketCause});
    if (session.display == nullptr)
        return timedOut ? Mine(Outcome{DISP_CHANGE_FAILED,
                                       WaitCause(session.deadline,
                                                 "the compositor to accept the connection")})
                        : NotMine();
    return ReadGlobals(&session) ? ChangeOnCompositor(session, *request)
                                 : Mine(Outcome{DISP_CHANGE_FAILED, ReadCause(session)});
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
