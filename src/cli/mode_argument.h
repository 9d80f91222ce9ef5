#ifndef KALIVERO_CLI_MODE_ARGUMENT_H
#define KALIVERO_CLI_MODE_ARGUMENT_H

#include <cstdint>

// The number an argument reads as, or current when it reads as zero.
std::uint32_t ReadModeArgument(const char* text, std::uint32_t current);

#endif
