// Where each output stands once the target and its mirrors take their new
// size: the neighbours that touched the target follow it.
#ifndef KALIVERO_PLATFORM_DESKTOP_LAYOUT_H
#define KALIVERO_PLATFORM_DESKTOP_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/desktop.h"

struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Width and height the output takes in the layout when it shows the mode.
Extent LayoutSize(const DesktopOutput& output, const DesktopMode& mode, double scale,
                  LayoutRounding rounding);

// An output's place in the layout. 64 bits, so sums of 32-bit values can't wrap.
struct Box {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// One output of the layout being planned, in the desktop's order.
struct Placed {
    bool shown = false;      // lit with a known mode: it takes room
    bool withTarget = false; // the target or one of its mirrors (shown at its place and size)
    Box before;              // of no size where it is not shown
    Box after;
};
using Layout = std::vector<Placed>;

// The desktop as it is laid out now, the target's group marked; none: no group.
Layout LayoutOf(const Desktop& desktop, std::optional<std::size_t> target);

// The layout once the target's group shows the modes and scales planned for
// it, at the target's place: the neighbours follow all the way, else each as
// far as it goes without meeting another; where neither keeps the desktop
// whole (no new overlap, whatever touched still touching, the same top-left,
// every place within 32 bits), they stay where they are.
Layout FollowTarget(const Desktop& desktop, Layout layout, std::size_t target,
                    const std::vector<OutputPlan>& planned);

#endif
