// The back end of a Wayland session, chosen by the globals its compositor
// advertises. There X11 would be Xwayland, whose modes change no real screen:
// once a compositor answers, nothing falls back to it.
#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include <unistd.h>

#include "kde-output-management-v2-client-protocol.h"
#include "platform/answer.h"
#include "platform/causes.h"
#include "platform/runtime_dir.h"
#include "platform/wayland/session.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"

// The compositor's own protocol, or none: then GNOME's bus is looked at, for
// this compositor alone.
static BackendAnswer ChangeOnCompositor(const WaylandSession& session, const DEVMODEA& request)
{
    if (FindGlobal(session, kde_output_management_v2_interface) != nullptr)
        return Mine(ChangeOnKde(session, request));
    if (FindGlobal(session, zwlr_output_manager_v1_interface) != nullptr)
        return Mine(ChangeOnWlroots(session, request));
    BackendAnswer answer = NotMine();
    answer.foundCompositor = true;
    answer.compositor = PeerOf(session.display.get());
    return answer;
}

static BackendAnswer Refused(const std::string& cause)
{
    return Mine(Outcome{DISP_CHANGE_FAILED, cause});
}

static BackendAnswer ChangeOnSession(WaylandSession* session, const DEVMODEA& request)
{
    return ReadGlobals(session) ? ChangeOnCompositor(*session, request)
                                : Refused(ReadCause(*session));
}

// Nothing names the session: the caller's one compositor is used as if
// WAYLAND_DISPLAY named it. X11 is never guessed, for an X server's socket
// does not say whose session it is.
static BackendAnswer ChangeOnFound(WaylandSession* session, const DEVMODEA& request)
{
    FoundSessions found = FindSessions(session->deadline);
    if (found.names.size() > 1)
        return Refused(SeveralSessionsCause(found.names));
    if (found.names.empty())
        return Refused(NoSessionFoundCause(found.directory, geteuid()));
    session->display = std::move(found.display);
    session->path = found.path;
    return ChangeOnSession(session, request);
}

// Not mine when nobody listens where the session is named and DISPLAY names
// an X server: X11's turn. Without one, what kept the named socket out of
// reach is said, where the environment or the system tells.
static BackendAnswer NotConnected(const WaylandSession& session, bool timedOut, int error)
{
    if (timedOut)
        return Refused(WaitCause(session.deadline, "the compositor to accept the connection"));
    if (session.inherited || IsNamed("DISPLAY"))
        return NotMine();
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    if (name[0] != '/' && !IsNamed("XDG_RUNTIME_DIR"))
        return Refused(NoRuntimeDirCause(name));
    if (error == EACCES) {
        uid_t owner = 0;
        const bool known = OwnerOf(session.path, &owner);
        return Refused(SocketPermissionCause(session.path, known ? &owner : nullptr, geteuid()));
    }
    return NotMine();
}

extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadline, const PeerProcess* /*compositor*/,
               TraceText* trace)
{
    WaylandSession session;
    session.deadline = DeadlineFromNanoseconds(deadline);
    session.trace = trace;
    session.inherited = IsNamed("WAYLAND_SOCKET");
    if (!session.inherited && !IsNamed("WAYLAND_DISPLAY"))
        return ChangeOnFound(&session, *request);
    session.path = session.inherited ? std::string() : NamedSocketPath();
    bool timedOut = false;
    int error = 0;
    session.display = ConnectSession(session.deadline, &timedOut, &error);
    // An inherited descriptor that is no connection is refused, not passed on.
    if (session.display == nullptr && session.inherited)
        return Mine(Outcome{DISP_CHANGE_FAILED, kInheritedSocketCause});
    if (session.display == nullptr)
        return NotConnected(session, timedOut, error);
    return ChangeOnSession(&session, *request);
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
