/*
 * Works out the area a CRTC covers once its mode is turned, and the smallest screen from 0, 0 that
 * holds a set of such areas.
 */
#include "platform/x11/screen_size.h"

#include <xcb/randr.h>

CrtcArea ShownArea(std::int32_t x, std::int32_t y, std::uint32_t modeWidth,
                   std::uint32_t modeHeight, std::uint16_t rotation)
{
    const bool sideways =
        (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
    if (sideways)
        return CrtcArea{x, y, modeHeight, modeWidth};
    return CrtcArea{x, y, modeWidth, modeHeight};
}

// Summed in 64 bits so that a negative origin keeps its sign: -100 with 1920 gives 1820, and -1920
// with 1920 gives 0.
static std::uint32_t FarEdge(std::int32_t origin, std::uint32_t extent)
{
    const std::int64_t edge = static_cast<std::int64_t>(origin) + extent;
    return edge > 0 ? static_cast<std::uint32_t>(edge) : 0;
}

static std::uint32_t Larger(std::uint32_t a, std::uint32_t b)
{
    return a > b ? a : b;
}

bool FitScreen(const CrtcArea* areas, std::size_t count, const ScreenLimits& limits,
               ScreenSize* size)
{
    // Without areas the minimum is the result; size is written even when the answer is false.
    ScreenSize box{limits.minWidth, limits.minHeight};
    for (std::size_t i = 0; i < count; ++i) {
        box.width = Larger(box.width, FarEdge(areas[i].x, areas[i].width));
        box.height = Larger(box.height, FarEdge(areas[i].y, areas[i].height));
    }
    *size = box;
    return box.width <= limits.maxWidth && box.height <= limits.maxHeight;
}
