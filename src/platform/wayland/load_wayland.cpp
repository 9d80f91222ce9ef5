// The Wayland session, where the environment names one: its back ends are
// loaded from their module only then.
#include <climits>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/backends.h"
#include "platform/wayland/module.h"

// Where the module is installed, from the command's own directory.
constexpr const char* kModuleFromCommand = KALIVERO_MODULE_FROM_COMMAND;

// WAYLAND_SOCKET, or WAYLAND_DISPLAY under XDG_RUNTIME_DIR. libwayland would
// fall back to "wayland-0" where neither is set: a session nobody named is none.
static bool IsNamed(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

static std::string CommandDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return std::string();
    const std::string command(path, static_cast<std::size_t>(length));
    return command.substr(0, command.rfind('/') + 1);
}

// Beside the command in its build tree, else where it is installed; never
// through the library search path, which is not ours to lengthen. Every symbol
// is bound at once, so an older libwayland-client is a refusal, not a crash.
static void* LoadModule()
{
    const std::string directory = CommandDirectory();
    if (directory.empty())
        return nullptr;
    void* module = dlopen((directory + kWaylandModule).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        module = dlopen((directory + kModuleFromCommand + "/" + kWaylandModule).c_str(),
                        RTLD_NOW | RTLD_LOCAL);
    return module;
}

bool ChangeOnWayland(const DEVMODEA& request, LONG* result)
{
    if (!IsNamed("WAYLAND_SOCKET") && !IsNamed("WAYLAND_DISPLAY"))
        return false;
    // Without the module or libwayland-client the session can't be served,
    // and X11 there would be Xwayland.
    *result = DISP_CHANGE_FAILED;
    void* module = LoadModule();
    if (module == nullptr)
        return true;
    auto entry = reinterpret_cast<WaylandEntry>(dlsym(module, kWaylandEntry));
    const auto answer = entry != nullptr ? static_cast<WaylandAnswer>(entry(&request, result))
                                         : WaylandAnswer::Done;
    // Left loaded until the command ends: its own copy of the C++ run time
    // keeps allocations that unloading would orphan.
    if (answer == WaylandAnswer::NoProtocol)
        *result = ChangeOnGnome(request);
    return answer != WaylandAnswer::NoCompositor;
}
