#include "platform/load_module.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

// Where the modules are installed, from the command's own directory.
constexpr const char* kModuleFromCommand = KALIVERO_MODULE_FROM_COMMAND;

// The command's directory, with its slash; false where it can't be told.
static bool CommandDirectory(char (&directory)[PATH_MAX])
{
    const ssize_t length = readlink("/proc/self/exe", directory, sizeof directory);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof directory)
        return false;
    directory[length] = '\0';
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr)
        return false;
    slash[1] = '\0';
    return true;
}

static bool Exists(const char* directory, const char* module)
{
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s%s", directory, module);
    return length >= 0 && static_cast<std::size_t>(length) < sizeof path && access(path, F_OK) == 0;
}

static void* Open(const char* directory, const char* under, const char* module)
{
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s%s%s", directory, under, module);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path)
        return nullptr;
    return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
}

// A module, once loaded, is never unloaded (no dlclose): a back end may leave
// work behind at the deadline, its own thread still blocked reading the X
// authority file from a home that stopped answering, or a host name's lookup
// still under way in glibc's resolver thread, writing into the request the
// module made (never freed). Unloading would pull the thread's code from
// under it, and with it the code that owns the request.
//
// Never through the library search path, which is not ours to lengthen. The
// modules are linked to bind every symbol they use when they load, so an older
// library is a refusal, not a crash; the libraries they bring bind lazily, as
// they would if linked to the command, and cost only what is called.
BackendEntry LoadBackend(const char* module, const char** why)
{
    char directory[PATH_MAX];
    *why = "the command's own directory is unknown";
    if (!CommandDirectory(directory))
        return nullptr;
    void* handle = Open(directory, "", module);
    // A module beside the command that does not load says why itself.
    if (handle == nullptr && !Exists(directory, module)) {
        char installed[PATH_MAX];
        std::snprintf(installed, sizeof installed, "%s/", kModuleFromCommand);
        handle = Open(directory, installed, module);
    }
    void* entry = handle != nullptr ? dlsym(handle, kBackendEntry) : nullptr;
    if (entry == nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : "its path is too long";
        return nullptr;
    }
    return reinterpret_cast<BackendEntry>(entry);
}
