// What the X11 module and the command that loads it share.
#ifndef KALIVERO_PLATFORM_X11_MODULE_H
#define KALIVERO_PLATFORM_X11_MODULE_H

#include <cstdint>

#include "platform/display_settings.h"

constexpr const char* kX11Module = "kalivero-x11.so";
constexpr const char* kX11Entry = "KaliveroChangeOnX11";

// The run's deadline crosses into the module as nanoseconds of the monotonic
// clock, as it does into Wayland's.
using X11Entry = LONG (*)(const DEVMODEA* request, std::int64_t deadline);

#endif
