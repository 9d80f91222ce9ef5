// The number rule told the plainest way, to check the real one against:
// accumulate in 64 bits, reduce modulo 2^32 at each digit, negate at the end.
#ifndef KALIVERO_FUZZ_NUMBER_MODEL_H
#define KALIVERO_FUZZ_NUMBER_MODEL_H

#include <cstdint>
#include <cstring>

inline std::uint32_t ModelNumber(const char* text)
{
    const std::uint64_t modulus = std::uint64_t{1} << 32;
    std::size_t i = 0;
    while (text[i] != '\0' && std::strchr(" \t\n\v\f\r", text[i]) != nullptr)
        ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % modulus;
    if (negative)
        value = (modulus - value) % modulus;
    return static_cast<std::uint32_t>(value);
}

inline std::uint32_t ModelArgument(const char* text, std::uint32_t current)
{
    const std::uint32_t value = ModelNumber(text);
    return value != 0 ? value : current;
}

#endif
