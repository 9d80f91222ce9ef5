// The back ends that need a library of their own live in modules beside the
// command, loaded only on the path that needs them: the usage lines load no
// display library, and a Wayland session loads no X library.
#ifndef KALIVERO_PLATFORM_LOAD_MODULE_H
#define KALIVERO_PLATFORM_LOAD_MODULE_H

// The module of that file name, beside the command in its build tree, else
// where it is installed; null when it, or a library it needs, is missing.
// Never unloaded: its own copy of the C++ run time keeps allocations that
// unloading would orphan.
void* LoadModule(const char* name);

#endif
