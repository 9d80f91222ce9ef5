#include "platform/x11/x11_desktop.h"

std::uint32_t ModeMillihertz(const xcb_randr_mode_info_t& mode)
{
    double lines = mode.vtotal;
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0)
        lines *= 2;
    // An interlaced rate counts fields, as monitors and Windows do.
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0)
        lines /= 2;
    const double dots = lines * mode.htotal;
    // Rounded to the nearest by hand: the command links no maths library.
    return dots > 0 ? static_cast<std::uint32_t>(mode.dot_clock * 1000.0 / dots + 0.5) : 0;
}
