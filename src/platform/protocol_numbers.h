// Numbers as Wayland's protocols and mutter's DisplayConfig send them, turned
// into the desktop core's.
#ifndef KALIVERO_PLATFORM_PROTOCOL_NUMBERS_H
#define KALIVERO_PLATFORM_PROTOCOL_NUMBERS_H

#include <cstdint>

// A length or rate as the protocols send it, signed: a negative one is none.
inline std::uint32_t NonNegative(std::int32_t value)
{
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

// A transform as Wayland and mutter number it: 0-3 quarter turns, 4-7 the
// same turns of the flipped output, which turn alike.
inline std::uint8_t QuarterTurnsOf(std::uint32_t transform)
{
    return static_cast<std::uint8_t>(transform % 4);
}

#endif
