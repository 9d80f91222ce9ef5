// ChangeDisplaySettingsA for builds without Windows: checks the record as
// Windows does, then hands it to the back end that runs this session.
#include <cstdlib>

#include "platform/backends.h"

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    if (flags != 0)
        return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr || mode->dmSize < sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    // A Wayland session named: GNOME's, until the choice among compositors lands.
    if (std::getenv("WAYLAND_DISPLAY") != nullptr || std::getenv("WAYLAND_SOCKET") != nullptr)
        return ChangeOnGnome(*mode);
    return ChangeOnX11(*mode);
}
