// What the X11 module and the command that loads it share.
#ifndef KALIVERO_PLATFORM_X11_MODULE_H
#define KALIVERO_PLATFORM_X11_MODULE_H

#include "platform/display_settings.h"

constexpr const char* kX11Module = "kalivero-x11.so";
constexpr const char* kX11Entry = "KaliveroChangeOnX11";

using X11Entry = LONG (*)(const DEVMODEA* request);

#endif
