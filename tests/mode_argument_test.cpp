/*
 * Checks how ReadModeArgument turns an argument's text into a 32-bit number. The rows expect
 * leading white space skipped, one optional sign, digits read up to the first other character, and
 * the value wrapped modulo 2^32; no digits or a result of zero gives back the current value. The
 * table feeds a parameterized suite, and googletest prints a row through PrintTo.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cli/mode_argument.h"

namespace
{

struct NumberCase {
    // cppcheck-suppress unusedStructMember ; names the test, through the suite's macro
    const char* name;
    const char* text;
    std::uint32_t expected; // with 77 as the current value
};

// Shown as the argument itself, escaped, not as the record's bytes.
void PrintTo(const NumberCase& c, std::ostream* out)
{
    *out << '"';
    // Where plain char is signed, 0xA0 is negative and would print as ffffffa0 if it went straight
    // to int.
    for (const char letter : std::string(c.text)) {
        const auto byte = static_cast<unsigned char>(letter); // its value as a byte
        if (byte >= 0x20 && byte < 0x7F)
            *out << byte;
        else
            *out << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
    }
    *out << "\" -> " << c.expected;
}

// No row's digits read as 77, so an expected 77 can only mean the current value was kept.
constexpr std::uint32_t Current = 77;

// The literals with \xA0 and \x85 are split because a hex escape would also swallow the digits of
// 800. A minus wraps: -2147483649 is 2^32 - 2147483649 = 2147483647.
const NumberCase numberCases[] = {
    {"digits", "1024", 1024},
    {"plus", "+1024", 1024},
    {"blanks_then_plus", "   +1024", 1024},
    {"every_blank", " \t\n\v\f\r800", 800},
    {"no_break_space",
     "\xA0"
     "800",
     Current}, // no-break space is not white space
    {"next_line_byte",
     "\x85"
     "800",
     Current},
    {"minus_one", "-1", 0xFFFFFFFFU},
    {"minus_zero", "-0", Current},
    {"plus_minus", "+-5", Current},
    {"minus_minus", "--5", Current},
    {"minus_plus", "-+5", Current},
    {"plus_plus", "++5", Current},
    {"minus_blank", "- 5", Current},
    {"two_to_the_32", "4294967296", Current},        // 2^32 wraps to 0
    {"two_to_the_32_plus_1024", "4294968320", 1024}, // 2^32 + 1024
    {"largest_unsigned", "4294967295", 0xFFFFFFFFU},
    {"past_signed_range", "2147483648", 0x80000000U}, // past the signed range, no clamping
    {"below_signed_range", "-2147483649", 0x7FFFFFFFU},
    {"eleven_digits", "99999999999", 1215752191U}, // 10^11 - 1 modulo 2^32
    {"size_with_x", "800x600", 800},
    {"digits_then_letters", "16bits", 16},
    {"decimal_point", "75.5", 75},
    {"empty", "", Current},
    {"zero", "0", Current},
    {"zeros", "000", Current},
    {"leading_zeros", "0075", 75},
    {"slash_question", "/?", Current},
    {"slash_h", "/h", Current},
    {"word", "help", Current},
    {"letter_first", "x800", Current},
    {"two_numbers", "800 600", 800},
};

class NumberRule : public testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberRule, ReadsTheWrappedNumberOrKeepsTheCurrentValue)
{
    EXPECT_EQ(ReadModeArgument(GetParam().text, Current), GetParam().expected)
        << "argument \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, NumberRule, testing::ValuesIn(numberCases),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                             // Googletest needs these names unique, of letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

} // namespace
