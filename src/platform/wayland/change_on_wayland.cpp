// The back end of a Wayland session, chosen by the globals its compositor
// advertises. There X11 would be Xwayland, whose modes change no real screen:
// once a compositor answers, nothing falls back to it.
#include <cstdlib>

#include "platform/wayland/module.h"
#include "platform/wayland/session.h"

static WaylandAnswer ChangeOnCompositor(const WaylandSession& session, const DEVMODEA& request,
                                        LONG* result)
{
    if (FindGlobal(session, "kde_output_management_v2") != nullptr)
        *result = ChangeOnKde(session, request);
    else if (FindGlobal(session, "zwlr_output_manager_v1") != nullptr)
        *result = ChangeOnWlroots(session, request);
    else
        return WaylandAnswer::NoProtocol;
    return WaylandAnswer::Done;
}

extern "C" __attribute__((visibility("default"))) int
KaliveroChangeOnWayland(const DEVMODEA* request, std::int64_t deadline, LONG* result,
                        PeerProcess* compositor)
{
    WaylandSession session;
    session.deadline = DeadlineFromNanoseconds(deadline);
    session.inherited = IsNamed("WAYLAND_SOCKET");
    bool timedOut = false;
    session.display = ConnectSession(session.deadline, &timedOut);
    *result = DISP_CHANGE_FAILED;
    if (session.display == nullptr)
        return static_cast<int>(timedOut ? WaylandAnswer::Done : WaylandAnswer::NoCompositor);
    WaylandAnswer answer = WaylandAnswer::Done;
    if (ReadGlobals(&session))
        answer = ChangeOnCompositor(session, *request, result);
    // GNOME's bus may belong to another compositor than this one: the entry
    // compares them.
    if (answer == WaylandAnswer::NoProtocol)
        *compositor = PeerOf(session.display);
    CloseSession(&session);
    return static_cast<int>(answer);
}
