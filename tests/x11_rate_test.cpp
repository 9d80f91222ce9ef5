// RandR gives a mode's clock and totals; the rate a monitor shows follows from them.
#include <gtest/gtest.h>

#include "platform/x11/x11_desktop.h"

namespace
{

// Builds a mode with only these four fields set and the rest zero; leaving out the flags means
// neither interlace nor double scan.
xcb_randr_mode_info_t Timing(std::uint32_t clock, std::uint16_t htotal, std::uint16_t vtotal,
                             std::uint32_t flags = 0)
{
    xcb_randr_mode_info_t mode{};
    mode.dot_clock = clock;
    mode.htotal = htotal;
    mode.vtotal = vtotal;
    mode.mode_flags = flags;
    return mode;
}

TEST(ModeMillihertz, CountsWhatTheMonitorShows)
{
    struct Case {
        const char* name;
        xcb_randr_mode_info_t mode;
        std::uint32_t millihertz;
    };
    // The expected rate is clock * 1000 / (htotal * vtotal), rounded to nearest: 65000000 over
    // 1344 * 806 is 60.0038 Hz, so 60004. Over 1200 * 750, 27000000 gives 30 frames, doubled to 60
    // fields, and 108000000 gives 120, halved for double scan. A clock of 1 over 2000 is half a
    // millihertz, hence 1.
    const Case cases[] = {
        {"VESA 1024x768 at 60", Timing(65000000, 1344, 806), 60004},
        {"VESA 640x480 at 59.94", Timing(25175000, 800, 525), 59940},
        {"interlaced counts fields", Timing(27000000, 1200, 750, XCB_RANDR_MODE_FLAG_INTERLACE),
         60000},
        {"double scan counts each line twice",
         Timing(108000000, 1200, 750, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN), 60000},
        {"no clock: unknown", Timing(0, 1344, 806), 0},
        {"no totals: unknown", Timing(65000000, 0, 0), 0},
        {"halves round up", Timing(1, 1, 2000), 1},
        {"past 32 bits: held at the top", Timing(4000000000U, 1, 1), UINT32_MAX},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing case by
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(ModeMillihertz(c.mode), c.millihertz) << c.name;
}

} // namespace
