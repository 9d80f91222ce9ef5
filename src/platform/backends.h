// The back ends behind ChangeDisplaySettingsA on builds without Windows. Each
// takes a record already checked by the entry and returns a Windows result code.
#ifndef KALIVERO_PLATFORM_BACKENDS_H
#define KALIVERO_PLATFORM_BACKENDS_H

#include <chrono>

#include "platform/display_settings.h"

LONG ChangeOnX11(const DEVMODEA& request);

// The Wayland compositor the environment names, when it takes the connection:
// then true, with the result. False when none is named or none listens.
bool ChangeOnWayland(const DEVMODEA& request, LONG* result);

// GNOME's DisplayConfig on the session bus: a compositor without an output
// management protocol of its own. Every wait ends by the deadline.
LONG ChangeOnGnome(const DEVMODEA& request, std::chrono::steady_clock::time_point deadline);

#endif
