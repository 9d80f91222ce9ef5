#include "cli/mode_argument.h"

// Only the six ASCII blanks: the byte 0xA0 and its kin never count, whatever
// the locale.
static bool IsBlank(unsigned char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

static bool IsDigit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

// Digits accumulate modulo 2^32 with no overflow check, so "4294967296"
// is 0 and "-1" is 0xFFFFFFFF; unsigned arithmetic keeps that defined.
static std::uint32_t ReadNumber(const unsigned char* text)
{
    while (IsBlank(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    std::uint32_t value = 0;
    for (; IsDigit(*text); ++text)
        value = value * 10U + static_cast<std::uint32_t>(*text - '0');
    return negative ? 0U - value : value;
}

std::uint32_t ReadModeArgument(const char* text, std::uint32_t current)
{
    const std::uint32_t value = ReadNumber(reinterpret_cast<const unsigned char*>(text));
    return value != 0 ? value : current;
}
