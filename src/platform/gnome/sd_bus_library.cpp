/*
 * Opens libsystemd at run time and fills a table of function pointers from it, all or nothing.
 * LoadSdBus clears the table, opens the library and has BindAll look up each symbol through Bind.
 * The pointers may be called only after LoadSdBus has returned true.
 */
#include "platform/gnome/sd_bus_library.h"

#include <dlfcn.h>

// Function is deduced from the slot, so the untyped symbol takes the type the header declared for
// that pointer.
template <class Function> static bool Bind(void* handle, const char* name, Function* slot)
{
    void* symbol = dlsym(handle, name);
    *slot = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

static bool BindAll(SdBusLibrary* l)
{
    void* h = l->handle;
    // The chain stops at the first missing symbol, leaving the later slots null.
    return Bind(h, "sd_bus_open_user", &l->openUser) && Bind(h, "sd_bus_process", &l->process) &&
           Bind(h, "sd_bus_wait", &l->wait) && Bind(h, "sd_bus_close_unref", &l->closeUnref) &&
           Bind(h, "sd_bus_is_open", &l->isOpen) &&
           Bind(h, "sd_bus_message_new_method_call", &l->newMethodCall) &&
           Bind(h, "sd_bus_call_async", &l->callAsync) &&
           Bind(h, "sd_bus_slot_unref", &l->unrefSlot) && Bind(h, "sd_bus_message_ref", &l->ref) &&
           Bind(h, "sd_bus_message_unref", &l->unref) &&
           Bind(h, "sd_bus_message_get_error", &l->getError) &&
           Bind(h, "sd_bus_message_append", &l->append) &&
           Bind(h, "sd_bus_message_open_container", &l->openContainer) &&
           Bind(h, "sd_bus_message_close_container", &l->closeContainer) &&
           Bind(h, "sd_bus_message_enter_container", &l->enterContainer) &&
           Bind(h, "sd_bus_message_exit_container", &l->exitContainer) &&
           Bind(h, "sd_bus_message_read", &l->read) &&
           Bind(h, "sd_bus_message_read_basic", &l->readBasic) &&
           Bind(h, "sd_bus_message_read_array", &l->readArray) &&
           Bind(h, "sd_bus_message_peek_type", &l->peekType) &&
           Bind(h, "sd_bus_message_skip", &l->skip);
}

bool LoadSdBus(SdBusLibrary* library)
{
    *library = SdBusLibrary{};
    library->handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr)
        return false;
    if (BindAll(library))
        return true;
    // Some slots may already point into the library, so the table is cleared along with the
    // handle.
    dlclose(library->handle);
    *library = SdBusLibrary{};
    return false;
}
