// ChangeDisplaySettingsA for builds without Windows: checks the record as
// Windows does, then hands it to the back end that runs this session.
#include "platform/backends.h"

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    if (flags != 0)
        return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr || mode->dmSize < sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    LONG result = DISP_CHANGE_FAILED;
    if (ChangeOnWayland(*mode, &result))
        return result;
    return ChangeOnX11(*mode);
}
