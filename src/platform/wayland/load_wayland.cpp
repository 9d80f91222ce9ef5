// The Wayland session, where the environment names one: its back ends are
// loaded from their module only then.
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/backends.h"
#include "platform/load_module.h"
#include "platform/wayland/module.h"

bool ChangeOnWayland(const DEVMODEA& request, Deadline deadline, LONG* result)
{
    if (!IsNamed("WAYLAND_SOCKET") && !IsNamed("WAYLAND_DISPLAY"))
        return false;
    // Without the module or libwayland-client the session can't be served,
    // and X11 there would be Xwayland.
    *result = DISP_CHANGE_FAILED;
    void* module = LoadModule(kWaylandModule);
    if (module == nullptr)
        return true;
    auto entry = reinterpret_cast<WaylandEntry>(dlsym(module, kWaylandEntry));
    PeerProcess compositor;
    const auto answer = entry != nullptr
                            ? static_cast<WaylandAnswer>(entry(
                                  &request, DeadlineToNanoseconds(deadline), result, &compositor))
                            : WaylandAnswer::Done;
    if (answer == WaylandAnswer::NoProtocol)
        *result = ChangeOnGnome(request, deadline, compositor);
    if (compositor.pidfd >= 0)
        close(compositor.pidfd);
    return answer != WaylandAnswer::NoCompositor;
}
