// The X11 back end, loaded from its module only when the X server is the one
// to change: the usage lines and a Wayland session load no X library.
#include <dlfcn.h>

#include "platform/backends.h"
#include "platform/load_module.h"
#include "platform/x11/module.h"

LONG ChangeOnX11(const DEVMODEA& request, std::chrono::steady_clock::time_point deadline)
{
    void* module = LoadModule(kX11Module);
    auto entry = module != nullptr ? reinterpret_cast<X11Entry>(dlsym(module, kX11Entry)) : nullptr;
    // Without the module or XCB there is no X server to reach.
    return entry != nullptr ? entry(&request, DeadlineToNanoseconds(deadline)) : DISP_CHANGE_FAILED;
}
