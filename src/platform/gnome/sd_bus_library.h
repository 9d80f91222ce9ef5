// The few sd-bus functions the GNOME back end calls, found in libsystemd at run
// time: linking it would load its six libraries on every run, usage included.
#ifndef KALIVERO_PLATFORM_GNOME_SD_BUS_LIBRARY_H
#define KALIVERO_PLATFORM_GNOME_SD_BUS_LIBRARY_H

#include <systemd/sd-bus.h>

struct SdBusLibrary {
    void* handle = nullptr;
    decltype(&sd_bus_open_user) openUser = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_wait) wait = nullptr;
    decltype(&sd_bus_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_is_open) isOpen = nullptr;
    decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
    decltype(&sd_bus_call_async) callAsync = nullptr;
    decltype(&sd_bus_slot_unref) unrefSlot = nullptr;
    decltype(&sd_bus_message_ref) ref = nullptr;
    decltype(&sd_bus_message_unref) unref = nullptr;
    decltype(&sd_bus_message_get_error) getError = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_message_open_container) openContainer = nullptr;
    decltype(&sd_bus_message_close_container) closeContainer = nullptr;
    decltype(&sd_bus_message_enter_container) enterContainer = nullptr;
    decltype(&sd_bus_message_exit_container) exitContainer = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_read_basic) readBasic = nullptr;
    decltype(&sd_bus_message_read_array) readArray = nullptr;
    decltype(&sd_bus_message_peek_type) peekType = nullptr;
    decltype(&sd_bus_message_skip) skip = nullptr;
};

// False when libsystemd.so.0 or one of the functions is missing. The library
// stays loaded until the process ends: a run makes one change.
bool LoadSdBus(SdBusLibrary* library);

#endif
