// The protocols' signed numbers, as the Wayland and GNOME back ends read them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/protocol_numbers.h"

namespace
{

struct NonNegativeCase {
    std::int32_t sent;
    std::uint32_t read;
};

class NonNegativeRows : public testing::TestWithParam<NonNegativeCase>
{
};

// A peer's signed length or rate: zero and below are none (a wlroots mode
// without a refresh event is read so, "at no rate it tells").
TEST_P(NonNegativeRows, NoneAtZeroAndBelow)
{
    EXPECT_EQ(NonNegative(GetParam().sent), GetParam().read) << GetParam().sent;
}

INSTANTIATE_TEST_SUITE_P(Table, NonNegativeRows,
                         testing::Values(NonNegativeCase{INT32_MIN, 0}, NonNegativeCase{-1, 0},
                                         NonNegativeCase{0, 0}, NonNegativeCase{1, 1},
                                         NonNegativeCase{INT32_MAX, 2147483647}));

} // namespace
