#include "display/display_mode.h"

#include <cstddef>
#include <cstring>

#include "platform/display_settings.h"

// The record must be the platform's byte for byte; on Windows these check ours
// against <windows.h>, elsewhere they pin our own rendering of it.
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA size");
static_assert(offsetof(DEVMODEA, dmSize) == 36, "dmSize offset");
static_assert(offsetof(DEVMODEA, dmDriverExtra) == 38, "dmDriverExtra offset");
static_assert(offsetof(DEVMODEA, dmFields) == 40, "dmFields offset");
static_assert(offsetof(DEVMODEA, dmBitsPerPel) == 104, "dmBitsPerPel offset");
static_assert(offsetof(DEVMODEA, dmPelsWidth) == 108, "dmPelsWidth offset");
static_assert(offsetof(DEVMODEA, dmPelsHeight) == 112, "dmPelsHeight offset");
static_assert(offsetof(DEVMODEA, dmDisplayFlags) == 116, "dmDisplayFlags offset");
static_assert(offsetof(DEVMODEA, dmDisplayFrequency) == 120, "dmDisplayFrequency offset");
static_assert(DisplayChangeSuccessful == DISP_CHANGE_SUCCESSFUL, "success code");

std::int32_t ApplyDisplayMode(const DisplayModeRequest& request)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmDriverExtra = 0;
    mode.dmPelsWidth = request.width;
    mode.dmPelsHeight = request.height;
    mode.dmBitsPerPel = request.bitsPerPixel;
    mode.dmDisplayFrequency = request.frequency;
    // All four, defaults included, so the platform never keeps a value of its own.
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    return ChangeDisplaySettingsA(&mode, 0);
}

const char* RefusalCause()
{
#ifdef _WIN32
    return "";
#else
    return DisplaySettingsRefusalCause();
#endif
}

const char* ChangeTrace()
{
#ifdef _WIN32
    return "";
#else
    return DisplaySettingsTrace();
#endif
}
