#include "platform/desktop/layout.h"

#include <algorithm>
#include <cmath>

namespace
{

enum class Axis { Horizontal, Vertical };

// The layout as it was, or as it is being planned.
enum class When { Before, After };

// An output that follows the target along one axis, and the one it follows.
struct Follower {
    std::size_t output;
    std::optional<std::size_t> leader; // its place in the same list; none: the target
};

// How far a follower goes, of the way the target grew or shrank.
using Reach = std::int64_t (*)(const Layout& layout, std::size_t output, std::int64_t delta,
                               Axis axis);

} // namespace

// A size over a scale, kept within 32 bits whatever scale a desktop reports.
static std::uint32_t Scaled(std::uint32_t length, double scale, LayoutRounding rounding)
{
    if (!(scale > 0) || scale == 1 || !std::isfinite(scale))
        return length;
    // Rounded by hand: the command links no maths library.
    const double scaled = length / scale + (rounding == LayoutRounding::Nearest ? 0.5 : 0.0);
    return scaled < UINT32_MAX ? static_cast<std::uint32_t>(scaled) : UINT32_MAX;
}

Extent LayoutSize(const DesktopOutput& output, const DesktopMode& mode, double scale,
                  LayoutRounding rounding)
{
    const bool sideways = output.quarterTurns % 2 == 1;
    return Extent{Scaled(sideways ? mode.height : mode.width, scale, rounding),
                  Scaled(sideways ? mode.width : mode.height, scale, rounding)};
}

// The output's box showing the mode at the scale, its top-left at x, y.
static Box BoxOf(const Desktop& desktop, const DesktopOutput& output, const DesktopMode& mode,
                 double scale, std::int64_t x, std::int64_t y)
{
    // Without a scaled layout, modes take their own size whatever the scale.
    const Extent size =
        LayoutSize(output, mode, desktop.scaledLayout ? scale : 1, desktop.rounding);
    return Box{x, y, size.width, size.height};
}

static bool SameBox(const Box& a, const Box& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

Layout LayoutOf(const Desktop& desktop, std::optional<std::size_t> target)
{
    Layout layout;
    for (const DesktopOutput& output : desktop.outputs) {
        Placed placed;
        placed.shown = IsShown(output);
        placed.before = placed.shown ? BoxOf(desktop, output, CurrentMode(output), output.scale,
                                             output.x, output.y)
                                     : Box{output.x, output.y, 0, 0};
        placed.after = placed.before;
        layout.push_back(placed);
    }
    if (target)
        for (Placed& placed : layout)
            placed.withTarget = placed.shown && SameBox(placed.before, layout[*target].before);
    return layout;
}

static Layout PlaceNeighbours(const Layout& layout, std::size_t target);

Layout FollowTarget(const Desktop& desktop, Layout layout, std::size_t target,
                    const std::vector<OutputPlan>& planned)
{
    // The target and its mirrors keep their place, each at its own new size.
    const Box targetBefore = layout[target].before;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i].withTarget)
            layout[i].after = BoxOf(desktop, desktop.outputs[i], planned[i].mode, planned[i].scale,
                                    targetBefore.x, targetBefore.y);
    return PlaceNeighbours(layout, target);
}

static const Box& At(const Placed& placed, When when)
{
    return when == When::Before ? placed.before : placed.after;
}

// The box moved by the distance along the axis.
static Box Shifted(Box box, Axis axis, std::int64_t by)
{
    (axis == Axis::Horizontal ? box.x : box.y) += by;
    return box;
}

static std::int64_t Along(const Box& box, Axis axis)
{
    return axis == Axis::Horizontal ? box.x : box.y;
}

static bool SpansOverlap(std::int64_t a, std::int64_t aLength, std::int64_t b, std::int64_t bLength)
{
    return a < b + bLength && b < a + aLength;
}

static bool Overlap(const Box& a, const Box& b)
{
    return SpansOverlap(a.x, a.width, b.x, b.width) && SpansOverlap(a.y, a.height, b.y, b.height);
}

// b's left edge lies along a's right edge.
static bool IsRightNeighbour(const Box& a, const Box& b)
{
    return b.x == a.x + a.width && SpansOverlap(a.y, a.height, b.y, b.height);
}

// b's top edge lies along a's bottom edge.
static bool IsBottomNeighbour(const Box& a, const Box& b)
{
    return b.y == a.y + a.height && SpansOverlap(a.x, a.width, b.x, b.width);
}

static bool Touch(const Box& a, const Box& b)
{
    return IsRightNeighbour(a, b) || IsRightNeighbour(b, a) || IsBottomNeighbour(a, b) ||
           IsBottomNeighbour(b, a);
}

static bool OverlappedBefore(const Layout& layout, std::size_t a, std::size_t b)
{
    return Overlap(layout[a].before, layout[b].before);
}

// Those whose near edge lies along the target's far edge, then those along the
// right or bottom edges of these; each follows along one axis only, the first
// that reaches it, so a grid's far corner keeps touching one of its neighbours.
// One along the target's other far edge is left to that axis: it follows the
// target itself, wherever else it touches. In order of reach.
static std::vector<Follower> FindFollowers(const Layout& layout, std::size_t target, Axis axis,
                                           const std::vector<Follower>& claimed)
{
    const bool horizontal = axis == Axis::Horizontal;
    std::vector<bool> taken(layout.size(), false);
    for (const Follower& follower : claimed)
        taken[follower.output] = true;
    const auto canFollow = [&](std::size_t i) {
        return !taken[i] && layout[i].shown && !layout[i].withTarget;
    };
    std::vector<Follower> found;
    const Box& t = layout[target].before;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (canFollow(i) && (horizontal ? IsRightNeighbour(t, layout[i].before)
                                        : IsBottomNeighbour(t, layout[i].before))) {
            found.push_back(Follower{i, std::nullopt});
            taken[i] = true;
        }
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Box& mover = layout[found[k].output].before;
        for (std::size_t i = 0; i < layout.size(); ++i)
            if (canFollow(i) &&
                !(horizontal ? IsBottomNeighbour(t, layout[i].before)
                             : IsRightNeighbour(t, layout[i].before)) &&
                (IsRightNeighbour(mover, layout[i].before) ||
                 IsBottomNeighbour(mover, layout[i].before))) {
                found.push_back(Follower{i, k});
                taken[i] = true;
            }
    }
    return found;
}

static std::int64_t AllTheWay(const Layout& /*layout*/, std::size_t /*output*/, std::int64_t delta,
                              Axis /*axis*/)
{
    return delta;
}

// Where an output moving by delta along the axis first meets another output
// it did not overlap before: it stops there, touching it.
static std::int64_t UntilItMeetsAnother(const Layout& layout, std::size_t i, std::int64_t delta,
                                        Axis axis)
{
    const Box& box = layout[i].after;
    const bool horizontal = axis == Axis::Horizontal;
    const std::int64_t position = horizontal ? box.x : box.y;
    const std::int64_t length = horizontal ? box.width : box.height;
    std::int64_t wanted = position + delta;
    for (std::size_t j = 0; j < layout.size(); ++j) {
        if (j == i || !layout[j].shown || OverlappedBefore(layout, i, j))
            continue;
        const Box& other = layout[j].after;
        const bool across = horizontal ? SpansOverlap(box.y, box.height, other.y, other.height)
                                       : SpansOverlap(box.x, box.width, other.x, other.width);
        const std::int64_t start = horizontal ? other.x : other.y;
        const std::int64_t end = start + (horizontal ? other.width : other.height);
        if (across && delta < 0 && end <= position && wanted < end)
            wanted = end;
        if (across && delta > 0 && start >= position + length && wanted + length > start)
            wanted = start - length;
    }
    return wanted - position;
}

// Each follower moves by what its reach gives of delta: the nearest first
// toward the target, the farthest first away from it, so one that stops meets
// the others where they already stand.
static void MoveFollowers(Layout& layout, const std::vector<Follower>& followers,
                          std::int64_t delta, Axis axis, Reach reach)
{
    if (delta == 0)
        return;
    const auto step = [&](const Follower& follower) {
        Box& box = layout[follower.output].after;
        box = Shifted(box, axis, reach(layout, follower.output, delta, axis));
    };
    if (delta < 0)
        std::for_each(followers.begin(), followers.end(), step);
    else
        std::for_each(followers.rbegin(), followers.rend(), step);
}

static bool TouchesAny(const Layout& layout, std::size_t i, When when)
{
    for (std::size_t j = 0; j < layout.size(); ++j)
        if (j != i && layout[j].shown && Touch(At(layout[i], when), At(layout[j], when)))
            return true;
    return false;
}

// Whether the follower at place k of the list follows the one at place root,
// itself or through others.
static bool Follows(const std::vector<Follower>& followers, std::size_t k, std::size_t root)
{
    for (std::optional<std::size_t> at = k; at; at = followers[*at].leader)
        if (*at == root)
            return true;
    return false;
}

// A first follower left touching nothing slides along the target's edge until
// it lines up with the target, taking its own followers along.
static void SlideStranded(Layout& layout, const std::vector<Follower>& followers,
                          std::size_t target, Axis axis)
{
    const Axis along = axis == Axis::Horizontal ? Axis::Vertical : Axis::Horizontal;
    for (std::size_t root = 0; root < followers.size(); ++root) {
        const std::size_t i = followers[root].output;
        if (followers[root].leader || TouchesAny(layout, i, When::After))
            continue;
        const std::int64_t slide =
            Along(layout[target].after, along) - Along(layout[i].after, along);
        for (std::size_t k = 0; k < followers.size(); ++k)
            if (Follows(followers, k, root))
                layout[followers[k].output].after =
                    Shifted(layout[followers[k].output].after, along, slide);
    }
}

static Layout MoveNeighbours(Layout layout, std::size_t target, Reach reach)
{
    const Box& before = layout[target].before;
    const Box& after = layout[target].after;
    const std::vector<Follower> right = FindFollowers(layout, target, Axis::Horizontal, {});
    const std::vector<Follower> below = FindFollowers(layout, target, Axis::Vertical, right);
    MoveFollowers(layout, right, after.width - before.width, Axis::Horizontal, reach);
    MoveFollowers(layout, below, after.height - before.height, Axis::Vertical, reach);
    SlideStranded(layout, right, target, Axis::Horizontal);
    SlideStranded(layout, below, target, Axis::Vertical);
    return layout;
}

static std::int64_t Least(const Layout& layout, When when, Axis axis)
{
    std::int64_t least = INT64_MAX;
    for (const Placed& placed : layout)
        if (placed.shown)
            least = std::min(least, Along(At(placed, when), axis));
    return least;
}

static bool FitsSigned32(const Box& box)
{
    return box.x >= -kLargestSigned32 && box.x <= kLargestSigned32 && box.y >= -kLargestSigned32 &&
           box.y <= kLargestSigned32;
}

// No new overlap, everything that touched still touches, the same top-left,
// and every position representable.
static bool KeepsTheDesktopWhole(const Layout& layout)
{
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Placed& a = layout[i];
        if (!a.shown)
            continue;
        if (!FitsSigned32(a.after))
            return false;
        for (std::size_t j = i + 1; j < layout.size(); ++j) {
            const Placed& b = layout[j];
            if (b.shown && !(a.withTarget && b.withTarget) && Overlap(a.after, b.after) &&
                !OverlappedBefore(layout, i, j))
                return false;
        }
        if (TouchesAny(layout, i, When::Before) && !TouchesAny(layout, i, When::After))
            return false;
    }
    return Least(layout, When::After, Axis::Horizontal) ==
               Least(layout, When::Before, Axis::Horizontal) &&
           Least(layout, When::After, Axis::Vertical) ==
               Least(layout, When::Before, Axis::Vertical);
}

static Layout PlaceNeighbours(const Layout& layout, std::size_t target)
{
    for (const Reach reach : {AllTheWay, UntilItMeetsAnother}) {
        Layout moved = MoveNeighbours(layout, target, reach);
        if (KeepsTheDesktopWhole(moved))
            return moved;
    }
    return layout;
}
