// The back end of a Wayland session, chosen by the globals its compositor
// advertises. There X11 would be Xwayland, whose modes change no real screen:
// once a compositor answers, nothing falls back to it.
#include <wayland-client.h>

#include "platform/backends.h"
#include "platform/wayland/session.h"

static LONG ChangeOnCompositor(const WaylandSession& session, const DEVMODEA& request)
{
    if (FindGlobal(session, "kde_output_management_v2") != nullptr)
        return ChangeOnKde(session, request);
    if (FindGlobal(session, "zwlr_output_manager_v1") != nullptr)
        return ChangeOnWlroots(session, request);
    return ChangeOnGnome(request);
}

bool ChangeOnWayland(const DEVMODEA& request, LONG* result)
{
    WaylandSession session;
    session.display = ConnectNamedSession();
    if (session.display == nullptr)
        return false;
    *result = ReadGlobals(&session) ? ChangeOnCompositor(session, request) : DISP_CHANGE_FAILED;
    CloseSession(&session);
    return true;
}
