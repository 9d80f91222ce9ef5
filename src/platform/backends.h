// The back ends behind ChangeDisplaySettingsA on builds without Windows. Each
// takes a record already checked by the entry and returns a Windows result code.
#ifndef KALIVERO_PLATFORM_BACKENDS_H
#define KALIVERO_PLATFORM_BACKENDS_H

#include "platform/display_settings.h"

LONG ChangeOnX11(const DEVMODEA& request);
LONG ChangeOnGnome(const DEVMODEA& request);

#endif
