#include <gtest/gtest.h>

#include "cli/mode_argument.h"

namespace
{

struct NumberCase {
    const char* text;
    std::uint32_t expected; // with 77 as the current value
};

constexpr std::uint32_t Current = 77;

const NumberCase numberCases[] = {
    {"1024", 1024},
    {"+1024", 1024},
    {"   +1024", 1024},
    {" \t\n\v\f\r800", 800},
    {"\xA0"
     "800",
     Current}, // no-break space is not white space
    {"\x85"
     "800",
     Current},
    {"-1", 0xFFFFFFFFU},
    {"-0", Current},
    {"+-5", Current},
    {"--5", Current},
    {"-+5", Current},
    {"++5", Current},
    {"- 5", Current},
    {"4294967296", Current}, // 2^32 wraps to 0
    {"4294968320", 1024},    // 2^32 + 1024
    {"4294967295", 0xFFFFFFFFU},
    {"2147483648", 0x80000000U}, // past the signed range, no clamping
    {"-2147483649", 0x7FFFFFFFU},
    {"99999999999", 1215752191U}, // 10^11 - 1 modulo 2^32
    {"800x600", 800},
    {"16bits", 16},
    {"75.5", 75},
    {"", Current},
    {"0", Current},
    {"000", Current},
    {"0075", 75},
    {"/?", Current},
    {"/h", Current},
    {"help", Current},
    {"x800", Current},
    {"800 600", 800},
};

class NumberRule : public testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberRule, ReadsTheWrappedNumberOrKeepsTheCurrentValue)
{
    EXPECT_EQ(ReadModeArgument(GetParam().text, Current), GetParam().expected)
        << "argument \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, NumberRule, testing::ValuesIn(numberCases));

} // namespace
