// The protocols' signed numbers, as the Wayland and GNOME back ends read them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/protocol_numbers.h"

// A peer's signed length or rate: zero and below are none (a wlroots mode
// without a refresh event is read so, "at no rate it tells").
TEST(NonNegative, NoneAtZeroAndBelow)
{
    EXPECT_EQ(NonNegative(INT32_MIN), 0U);
    EXPECT_EQ(NonNegative(-1), 0U);
    EXPECT_EQ(NonNegative(0), 0U);
    EXPECT_EQ(NonNegative(1), 1U);
    EXPECT_EQ(NonNegative(INT32_MAX), 2147483647U);
}
