// How large the X screen must be for a set of lit CRTCs.
#ifndef KALIVERO_X11_SCREEN_SIZE_H
#define KALIVERO_X11_SCREEN_SIZE_H

#include <cstddef>
#include <cstdint>

struct CrtcArea {
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

struct ScreenLimits {
    std::uint32_t minWidth;
    std::uint32_t minHeight;
    std::uint32_t maxWidth;
    std::uint32_t maxHeight;
};

struct ScreenSize {
    std::uint32_t width;
    std::uint32_t height;
};

// The area a CRTC at x, y covers when it shows a mode of that size, turned
// by its RandR rotation.
CrtcArea ShownArea(std::int32_t x, std::int32_t y, std::uint32_t modeWidth,
                   std::uint32_t modeHeight, std::uint16_t rotation);

// The bounding box of the areas from the screen origin, raised to the minimum.
// False when it exceeds the maximum.
bool FitScreen(const CrtcArea* areas, std::size_t count, const ScreenLimits& limits,
               ScreenSize* size);

#endif
