// The requested display mode and the one call that asks the platform for it.
#ifndef KALIVERO_DISPLAY_DISPLAY_MODE_H
#define KALIVERO_DISPLAY_DISPLAY_MODE_H

#include <cstdint>

struct DisplayModeRequest {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t bitsPerPixel = 8;
    std::uint32_t frequency = 60;
};

// The platform's code for an accepted mode.
constexpr std::int32_t DisplayChangeSuccessful = 0;

// Asks the platform once to show the mode; returns the platform's result code.
std::int32_t ApplyDisplayMode(const DisplayModeRequest& request);

// Why the platform refused, in one line; empty where its call gives only the
// code, as Windows's does.
const char* RefusalCause();

// What the platform read, planned, sent and was answered, as whole lines for
// a report; empty where none was asked for, and on Windows.
const char* ChangeTrace();

#endif
