// The Windows call's record as the tests ask for a size and rate: the depth
// unflagged, so the desktop keeps its own.
#ifndef KALIVERO_TESTS_REQUEST_H
#define KALIVERO_TESTS_REQUEST_H

#include <cstdint>
#include <cstring>

#include "platform/display_settings.h"

inline DEVMODEA Request(std::uint32_t width, std::uint32_t height, std::uint32_t frequency)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmDisplayFrequency = frequency;
    return mode;
}

#endif
