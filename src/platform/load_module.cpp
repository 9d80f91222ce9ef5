#include "platform/load_module.h"

#include <climits>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// Where the modules are installed, from the command's own directory.
constexpr const char* kModuleFromCommand = KALIVERO_MODULE_FROM_COMMAND;

static std::string CommandDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return std::string();
    const std::string command(path, static_cast<std::size_t>(length));
    return command.substr(0, command.rfind('/') + 1);
}

// Never through the library search path, which is not ours to lengthen. The
// modules are linked to bind every symbol they use when they load, so an older
// library is a refusal, not a crash; the libraries they bring bind lazily, as
// they would if linked to the command, and cost only what is called.
void* LoadModule(const char* name)
{
    const std::string directory = CommandDirectory();
    if (directory.empty())
        return nullptr;
    void* module = dlopen((directory + name).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr)
        module =
            dlopen((directory + kModuleFromCommand + "/" + name).c_str(), RTLD_LAZY | RTLD_LOCAL);
    return module;
}
