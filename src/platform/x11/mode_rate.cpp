#include "platform/x11/x11_desktop.h"

std::uint32_t ModeMillihertz(const xcb_randr_mode_info_t& mode)
{
    // The rate is dot clock / (vtotal * htotal), worked in whole numbers: every
    // product below fits in 64 bits, so the rounding is exact and no maths
    // library is needed.
    std::uint64_t clock = std::uint64_t{mode.dot_clock} * 1000;
    std::uint64_t dots = std::uint64_t{mode.vtotal} * mode.htotal;
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0)
        dots *= 2;
    // An interlaced rate counts fields, as monitors and Windows do.
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0)
        clock *= 2;
    if (dots == 0)
        return 0;
    // To the nearest, halves up; a rate past 32 bits (a broken mode) is held there.
    const std::uint64_t millihertz = (2 * clock + dots) / (2 * dots);
    return millihertz > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(millihertz);
}
