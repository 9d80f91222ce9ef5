// ChangeDisplaySettingsA for builds without Windows: checks the record as
// Windows does, then hands it to the back end that runs this session.
#include "platform/backends.h"

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    if (flags != 0)
        return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr || mode->dmSize < sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    // One deadline for the run: a stale WAYLAND_DISPLAY's wait counts against it.
    const Deadline deadline = std::chrono::steady_clock::now() + kWaitLimit;
    LONG result = DISP_CHANGE_FAILED;
    if (ChangeOnWayland(*mode, deadline, &result))
        return result;
    return ChangeOnX11(*mode, deadline);
}
