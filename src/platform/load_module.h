// The back ends live in modules beside the command, each loaded only on the
// path that needs it: the usage lines load no display library, and a Wayland
// session loads no X library.
#ifndef KALIVERO_PLATFORM_LOAD_MODULE_H
#define KALIVERO_PLATFORM_LOAD_MODULE_H

#include "platform/backend.h"

// The entry of the module of that file name, beside the command in its build
// tree, else where it is installed; null when it, or a library it needs, is
// missing, and then the loader's own words in *why. Never unloaded: a module
// keeps what it allocated until the process ends.
BackendEntry LoadBackend(const char* module, const char** why);

#endif
