/*
 * Grows a box from the origin, starting at the desktop's minimum, until it reaches the far edges
 * of the shown outputs.
 */
#include "platform/desktop/screen.h"

#include <algorithm>
#include <cstdint>

#include "platform/causes.h"

ScreenFit FitScreen(const Desktop& desktop, const Layout& layout)
{
    std::int64_t width = desktop.minWidth;
    std::int64_t height = desktop.minHeight;
    for (const Placed& placed : layout) {
        if (!placed.shown)
            continue;
        // The far edge counts, not the width alone: 1920 wide at x 1920 needs 3840.
        width = std::max(width, placed.after.x + placed.after.width);
        height = std::max(height, placed.after.y + placed.after.height);
    }
    ScreenFit fit;
    // A side equal to its maximum still fits.
    if (width > desktop.maxWidth || height > desktop.maxHeight)
        fit.cause =
            OverMaximumCause(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                             desktop.maxWidth, desktop.maxHeight);
    else
        fit.size = Extent{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    return fit;
}
