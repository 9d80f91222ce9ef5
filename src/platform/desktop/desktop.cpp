#include "platform/desktop/desktop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/causes.h"

namespace
{

// An output's place in the layout. 64 bits, so sums of 32-bit values can't wrap.
struct Box {
    std::int64_t x;
    std::int64_t y;
    std::int64_t width;
    std::int64_t height;
};

// What the request asks for once the fields it doesn't flag take the current values.
struct Wanted {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitsPerPixel;
    std::uint32_t frequency;
};

} // namespace

constexpr std::int64_t LargestSigned32 = 0x7FFFFFFF;

static bool IsDefaultRate(std::uint32_t frequency)
{
    return frequency == 0 || frequency == 1;
}

std::uint32_t RoundedHertz(const DesktopMode& mode)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(mode.millihertz) + 500) / 1000);
}

// Lit with a known mode: it takes room in the layout, connected or not.
static bool IsShown(const DesktopOutput& output)
{
    return output.lit && output.current && *output.current < output.modes.size();
}

// A monitor unplugged while its picture still runs is never the target.
static bool CanBeTarget(const DesktopOutput& output)
{
    return output.connected && IsShown(output);
}

// Only for an output IsShown.
static const DesktopMode& CurrentMode(const DesktopOutput& output)
{
    return output.modes[*output.current];
}

static std::optional<std::size_t> TargetByPrimary(const Desktop& desktop)
{
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i)
        if (desktop.outputs[i].primary && CanBeTarget(desktop.outputs[i]))
            return i;
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i)
        if (CanBeTarget(desktop.outputs[i]))
            return i;
    return std::nullopt;
}

// Without a primary: the output at 0,0, else the topmost, then leftmost; a tie
// keeps the desktop's order.
static std::optional<std::size_t> TargetByPosition(const Desktop& desktop)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        const DesktopOutput& output = desktop.outputs[i];
        if (!CanBeTarget(output))
            continue;
        if (output.x == 0 && output.y == 0)
            return i;
        const DesktopOutput* chosen = best ? &desktop.outputs[*best] : nullptr;
        if (chosen == nullptr || output.y < chosen->y ||
            (output.y == chosen->y && output.x < chosen->x))
            best = i;
    }
    return best;
}

std::optional<std::size_t> ChooseTarget(const Desktop& desktop)
{
    return desktop.rule == TargetRule::Primary ? TargetByPrimary(desktop)
                                               : TargetByPosition(desktop);
}

static bool Matches(const DesktopMode& mode, std::uint32_t width, std::uint32_t height,
                    std::uint32_t frequency)
{
    if (mode.width != width || mode.height != height)
        return false;
    return IsDefaultRate(frequency) || mode.millihertz == 0 || RoundedHertz(mode) == frequency;
}

static std::uint64_t Distance(const DesktopMode& mode, std::uint32_t frequency)
{
    const std::int64_t wanted = static_cast<std::int64_t>(frequency) * 1000;
    return static_cast<std::uint64_t>(
        std::llabs(static_cast<std::int64_t>(mode.millihertz) - wanted));
}

// Progressive before interlaced; then, for the default rate, the preferred mode
// and else the highest rate; for a given rate, a known rate before an unknown
// one, then the nearest. Equal modes are no better than each other.
static bool IsBetter(const DesktopMode& a, const DesktopMode& b, std::uint32_t frequency)
{
    if (a.interlaced != b.interlaced)
        return !a.interlaced;
    if (IsDefaultRate(frequency)) {
        if (a.preferred != b.preferred)
            return a.preferred;
        return a.millihertz > b.millihertz;
    }
    if ((a.millihertz == 0) != (b.millihertz == 0))
        return a.millihertz != 0;
    return Distance(a, frequency) < Distance(b, frequency);
}

// The mode already shown stays when nothing a user could see beats it.
static bool IsAsGood(const DesktopMode& current, const DesktopMode& best)
{
    return current.interlaced == best.interlaced && RoundedHertz(current) == RoundedHertz(best);
}

std::optional<std::size_t> ChooseMode(const DesktopOutput& output, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t frequency)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < output.modes.size(); ++i) {
        const DesktopMode& mode = output.modes[i];
        if (!Matches(mode, width, height, frequency))
            continue;
        if (!best || IsBetter(mode, output.modes[*best], frequency))
            best = i;
    }
    if (best && IsShown(output) && best != output.current) {
        const DesktopMode& current = CurrentMode(output);
        if (Matches(current, width, height, frequency) && IsAsGood(current, output.modes[*best]))
            return output.current;
    }
    return best;
}

static std::uint64_t Difference(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

// Nearer: the least difference in area, then in width; a tie keeps the first.
static bool IsNearer(const DesktopMode& a, const DesktopMode& b, std::uint32_t width,
                     std::uint32_t height)
{
    const std::uint64_t area = std::uint64_t{width} * height;
    const std::uint64_t areaA = Difference(std::uint64_t{a.width} * a.height, area);
    const std::uint64_t areaB = Difference(std::uint64_t{b.width} * b.height, area);
    if (areaA != areaB)
        return areaA < areaB;
    return Difference(a.width, width) < Difference(b.width, width);
}

ModeOffer NearestOffer(const DesktopOutput& output, std::uint32_t width, std::uint32_t height)
{
    ModeOffer offer;
    // One that takes sizes of its own lists only what it shows: no offer.
    if (output.customModes)
        return offer;
    const DesktopMode* nearest = nullptr;
    // The size asked is nearest of all, where it is listed.
    for (const DesktopMode& mode : output.modes)
        if (mode.width != 0 && mode.height != 0 &&
            (nearest == nullptr || IsNearer(mode, *nearest, width, height)))
            nearest = &mode;
    if (nearest == nullptr)
        return offer;
    offer.sizeListed = nearest->width == width && nearest->height == height;
    offer.width = nearest->width;
    offer.height = nearest->height;
    for (const DesktopMode& mode : output.modes) {
        const std::uint32_t hertz = RoundedHertz(mode);
        if (mode.width == offer.width && mode.height == offer.height && mode.millihertz != 0 &&
            std::find(offer.hertz.begin(), offer.hertz.end(), hertz) == offer.hertz.end())
            offer.hertz.push_back(hertz);
    }
    return offer;
}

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

static Box BoxOf(const Desktop& desktop, const DesktopOutput& output, const DesktopMode& mode,
                 double scale, std::int64_t x, std::int64_t y)
{
    const Extent size = LayoutSize(output, mode, scale, desktop.rounding);
    return Box{x, y, size.width, size.height};
}

// The scale that divides mode sizes in the desktop's layout.
static double LayoutScale(const Desktop& desktop, double scale)
{
    return desktop.scaledLayout ? scale : 1;
}

static bool SameBox(const Box& a, const Box& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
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

// The scale the output keeps, or the supported one nearest to it.
static double SupportedScale(double scale, const DesktopMode& mode)
{
    if (mode.scales.empty())
        return scale;
    double best = mode.scales.front();
    for (const double candidate : mode.scales) {
        if (std::fabs(candidate - scale) < 1e-6)
            return scale; // as it is, so a scale listed a hair apart changes nothing
        if (std::fabs(candidate - scale) < std::fabs(best - scale))
            best = candidate;
    }
    return best;
}

namespace
{

// The layout being planned: every shown output's box before and after, and
// which outputs stand with the target (itself and its mirrors).
struct Layout {
    std::vector<Box> before;
    std::vector<Box> after;
    std::vector<bool> shown;
    std::vector<bool> group;
};

enum class Axis { Horizontal, Vertical };

// The outputs that follow the target along one axis, in order of reach, and
// for each the output it follows (none: the target itself).
struct Followers {
    std::vector<std::size_t> order;
    std::vector<std::optional<std::size_t>> parent;
};

} // namespace

// Those whose near edge lies along the target's far edge, then those along the
// right or bottom edges of these; each follows along one axis only, the first
// that reaches it, so a grid's far corner keeps touching one of its neighbours.
// One along the target's other far edge is left to that axis: it follows the
// target itself, wherever else it touches.
static Followers FindFollowers(const Layout& layout, std::size_t target, Axis axis,
                               const std::vector<std::size_t>& claimed)
{
    const bool horizontal = axis == Axis::Horizontal;
    const std::size_t count = layout.before.size();
    Followers found{{}, std::vector<std::optional<std::size_t>>(count)};
    std::vector<bool> taken(count, false);
    for (const std::size_t i : claimed)
        taken[i] = true;
    const auto take = [&](std::size_t i, std::optional<std::size_t> parent) {
        found.order.push_back(i);
        found.parent[i] = parent;
        taken[i] = true;
    };
    const Box& t = layout.before[target];
    for (std::size_t i = 0; i < count; ++i)
        if (!taken[i] && layout.shown[i] && !layout.group[i] &&
            (horizontal ? IsRightNeighbour(t, layout.before[i])
                        : IsBottomNeighbour(t, layout.before[i])))
            take(i, std::nullopt);
    for (std::size_t k = 0; k < found.order.size(); ++k) {
        const Box& mover = layout.before[found.order[k]];
        for (std::size_t i = 0; i < count; ++i)
            if (!taken[i] && layout.shown[i] && !layout.group[i] &&
                !(horizontal ? IsBottomNeighbour(t, layout.before[i])
                             : IsRightNeighbour(t, layout.before[i])) &&
                (IsRightNeighbour(mover, layout.before[i]) ||
                 IsBottomNeighbour(mover, layout.before[i])))
                take(i, found.order[k]);
    }
    return found;
}

static bool OverlappedBefore(const Layout& layout, std::size_t a, std::size_t b)
{
    return Overlap(layout.before[a], layout.before[b]);
}

static std::int64_t* Position(Box* box, Axis axis)
{
    if (axis == Axis::Horizontal)
        return &box->x;
    return &box->y;
}

// Where an output moving by delta along the axis first meets another output
// it did not overlap before: it stops there, touching it.
static std::int64_t StopAtOthers(const Layout& layout, std::size_t i, std::int64_t delta, Axis axis)
{
    const Box& box = layout.after[i];
    const bool horizontal = axis == Axis::Horizontal;
    const std::int64_t position = horizontal ? box.x : box.y;
    const std::int64_t length = horizontal ? box.width : box.height;
    std::int64_t wanted = position + delta;
    for (std::size_t j = 0; j < layout.after.size(); ++j) {
        if (j == i || !layout.shown[j] || OverlappedBefore(layout, i, j))
            continue;
        const Box& other = layout.after[j];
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

// Each follower moves by delta; with stopping, the nearest first toward the
// target and the farthest first away from it, each only until it meets another.
static void MoveFollowers(Layout& layout, const Followers& followers, std::int64_t delta, Axis axis,
                          bool stopping)
{
    if (delta == 0)
        return;
    std::vector<std::size_t> order = followers.order;
    if (delta > 0)
        order.assign(followers.order.rbegin(), followers.order.rend());
    for (const std::size_t i : order)
        *Position(&layout.after[i], axis) +=
            stopping ? StopAtOthers(layout, i, delta, axis) : delta;
}

static bool TouchesAny(const Layout& layout, std::size_t i, const std::vector<Box>& boxes)
{
    for (std::size_t j = 0; j < boxes.size(); ++j)
        if (j != i && layout.shown[j] && Touch(boxes[i], boxes[j]))
            return true;
    return false;
}

static bool Follows(const Followers& followers, std::size_t i, std::size_t root)
{
    for (std::optional<std::size_t> k = i; k; k = followers.parent[*k])
        if (*k == root)
            return true;
    return false;
}

// A first follower left touching nothing slides along the target's edge until
// it lines up with the target, taking its own followers along.
static void SlideStranded(Layout& layout, const Followers& followers, std::size_t target, Axis axis)
{
    const Axis along = axis == Axis::Horizontal ? Axis::Vertical : Axis::Horizontal;
    for (const std::size_t i : followers.order) {
        if (followers.parent[i] || TouchesAny(layout, i, layout.after))
            continue;
        const std::int64_t slide =
            *Position(&layout.after[target], along) - *Position(&layout.after[i], along);
        for (const std::size_t k : followers.order)
            if (Follows(followers, k, i))
                *Position(&layout.after[k], along) += slide;
    }
}

static std::int64_t Least(const Layout& layout, const std::vector<Box>& boxes, Axis axis)
{
    std::int64_t least = INT64_MAX;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        Box box = boxes[i];
        if (layout.shown[i])
            least = std::min(least, *Position(&box, axis));
    }
    return least;
}

static bool FitsSigned32(const Box& box)
{
    return box.x >= -LargestSigned32 && box.x <= LargestSigned32 && box.y >= -LargestSigned32 &&
           box.y <= LargestSigned32;
}

// No new overlap, everything that touched still touches, the same top-left,
// and every position representable.
static bool KeepsTheDesktopWhole(const Layout& layout)
{
    const std::size_t count = layout.after.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!layout.shown[i])
            continue;
        if (!FitsSigned32(layout.after[i]))
            return false;
        for (std::size_t j = i + 1; j < count; ++j)
            if (layout.shown[j] && !(layout.group[i] && layout.group[j]) &&
                Overlap(layout.after[i], layout.after[j]) && !OverlappedBefore(layout, i, j))
                return false;
        if (TouchesAny(layout, i, layout.before) && !TouchesAny(layout, i, layout.after))
            return false;
    }
    return Least(layout, layout.after, Axis::Horizontal) ==
               Least(layout, layout.before, Axis::Horizontal) &&
           Least(layout, layout.after, Axis::Vertical) ==
               Least(layout, layout.before, Axis::Vertical);
}

static void MoveNeighbours(Layout& layout, std::size_t target, const Box& targetAfter,
                           bool stopping)
{
    const Box& targetBefore = layout.before[target];
    const Followers right = FindFollowers(layout, target, Axis::Horizontal, {});
    const Followers below = FindFollowers(layout, target, Axis::Vertical, right.order);
    MoveFollowers(layout, right, targetAfter.width - targetBefore.width, Axis::Horizontal,
                  stopping);
    MoveFollowers(layout, below, targetAfter.height - targetBefore.height, Axis::Vertical,
                  stopping);
    SlideStranded(layout, right, target, Axis::Horizontal);
    SlideStranded(layout, below, target, Axis::Vertical);
}

// Neighbours follow the target all the way, else as far as they can without
// overlap; where neither keeps the desktop whole, they stay where they are.
static void PlanPositions(Layout& layout, std::size_t target)
{
    const Box targetAfter = layout.after[target];
    const std::vector<Box> unmoved = layout.after;
    for (const bool stopping : {false, true}) {
        layout.after = unmoved;
        MoveNeighbours(layout, target, targetAfter, stopping);
        if (KeepsTheDesktopWhole(layout))
            return;
    }
    layout.after = unmoved;
}

static Wanted ReadWanted(const Desktop& desktop, const DesktopMode& current,
                         const DEVMODEA& request)
{
    const auto flagged = [&request](DWORD field) { return (request.dmFields & field) != 0; };
    return Wanted{flagged(DM_PELSWIDTH) ? request.dmPelsWidth : current.width,
                  flagged(DM_PELSHEIGHT) ? request.dmPelsHeight : current.height,
                  flagged(DM_BITSPERPEL) ? request.dmBitsPerPel : desktop.bitsPerPixel,
                  flagged(DM_DISPLAYFREQUENCY) ? request.dmDisplayFrequency
                                               : RoundedHertz(current)};
}

// No desktop here changes depth while it runs; like Windows for programs
// without a Windows 8 manifest, a lower depth is shown on the deeper screen.
static bool IsKnownDepth(std::uint32_t bitsPerPixel)
{
    return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

static bool IsShowableDepth(std::uint32_t bitsPerPixel, std::uint32_t screenBitsPerPixel)
{
    return IsKnownDepth(bitsPerPixel) && bitsPerPixel <= screenBitsPerPixel;
}

// A mode made to measure, for outputs that list none; the protocols carry
// sizes and millihertz as positive signed 32-bit values. Always at a rate
// named: KWin refuses a custom rate of 0, and cosmic-comp's code would panic.
static std::optional<DesktopMode> CustomMode(const Wanted& wanted)
{
    const std::int64_t millihertz = IsDefaultRate(wanted.frequency)
                                        ? kAnyRateMillihertz
                                        : static_cast<std::int64_t>(wanted.frequency) * 1000;
    if (wanted.width == 0 || wanted.height == 0 || wanted.width > LargestSigned32 ||
        wanted.height > LargestSigned32 || millihertz > LargestSigned32)
        return std::nullopt;
    DesktopMode mode;
    mode.width = wanted.width;
    mode.height = wanted.height;
    mode.millihertz = static_cast<std::uint32_t>(millihertz);
    return mode;
}

// The requested rate binds the target only: a mirror without it shows the size
// at its own best rate, as for rate 1, unless it takes a mode made to measure.
static std::optional<std::size_t> ChooseMirrorMode(const DesktopOutput& output,
                                                   const Wanted& wanted)
{
    const std::optional<std::size_t> chosen =
        ChooseMode(output, wanted.width, wanted.height, wanted.frequency);
    if (chosen || output.customModes)
        return chosen;
    return ChooseMode(output, wanted.width, wanted.height, 1);
}

// The output's new mode; false when it has none of that size.
static bool PlanMode(const DesktopOutput& output, const Wanted& wanted, bool mirror,
                     OutputPlan* plan)
{
    const std::optional<std::size_t> chosen =
        mirror ? ChooseMirrorMode(output, wanted)
               : ChooseMode(output, wanted.width, wanted.height, wanted.frequency);
    const std::optional<DesktopMode> custom =
        !chosen && output.customModes ? CustomMode(wanted) : std::nullopt;
    if (!chosen && !custom)
        return false;
    plan->mode = chosen ? output.modes[*chosen] : *custom;
    plan->modeIndex = chosen;
    plan->modeChanges = chosen != output.current;
    plan->scale = SupportedScale(output.scale, plan->mode);
    return true;
}

static DesktopPlan Refusal(LONG code, std::string cause)
{
    DesktopPlan plan;
    plan.result = code;
    plan.cause = std::move(cause);
    return plan;
}

// Every output as it is now.
static DesktopPlan Unchanged(const Desktop& desktop, std::optional<std::size_t> target)
{
    DesktopPlan plan;
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.target = target;
    for (const DesktopOutput& output : desktop.outputs) {
        OutputPlan kept;
        kept.modeIndex = output.current;
        if (IsShown(output))
            kept.mode = CurrentMode(output);
        kept.x = output.x;
        kept.y = output.y;
        kept.scale = output.scale;
        plan.outputs.push_back(kept);
    }
    return plan;
}

static Layout LayoutBefore(const Desktop& desktop)
{
    Layout layout;
    for (const DesktopOutput& output : desktop.outputs) {
        const bool shown = IsShown(output);
        layout.shown.push_back(shown);
        layout.before.push_back(shown
                                    ? BoxOf(desktop, output, CurrentMode(output),
                                            LayoutScale(desktop, output.scale), output.x, output.y)
                                    : Box{output.x, output.y, 0, 0});
        layout.group.push_back(false);
    }
    layout.after = layout.before;
    return layout;
}

// The bounding box from the origin, raised to the minimum; false over the maximum.
static bool FitScreen(const Desktop& desktop, const Layout& layout, DesktopPlan* plan)
{
    plan->cause.clear();
    std::int64_t width = desktop.minWidth;
    std::int64_t height = desktop.minHeight;
    for (std::size_t i = 0; i < layout.after.size(); ++i) {
        if (!layout.shown[i])
            continue;
        width = std::max(width, layout.after[i].x + layout.after[i].width);
        height = std::max(height, layout.after[i].y + layout.after[i].height);
    }
    if (width > desktop.maxWidth || height > desktop.maxHeight) {
        plan->cause =
            OverMaximumCause(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                             desktop.maxWidth, desktop.maxHeight);
        return false;
    }
    plan->screenWidth = static_cast<std::uint32_t>(width);
    plan->screenHeight = static_cast<std::uint32_t>(height);
    return true;
}

static bool IsWithinBounds(const Desktop& desktop)
{
    return desktop.outputs.size() <= kMostOutputs &&
           std::all_of(
               desktop.outputs.begin(), desktop.outputs.end(),
               [](const DesktopOutput& output) { return output.modes.size() <= kMostModes; });
}

DesktopPlan PlanDisplayChange(const Desktop& desktop, const DEVMODEA& request)
{
    if (!IsWithinBounds(desktop))
        return Refusal(DISP_CHANGE_FAILED, kTooLargeCause);
    const std::optional<std::size_t> chosen = ChooseTarget(desktop);
    if (!chosen)
        return Refusal(DISP_CHANGE_FAILED, kNoOutputShownCause);
    const std::size_t target = *chosen;
    const DesktopOutput& output = desktop.outputs[target];
    const Wanted wanted = ReadWanted(desktop, CurrentMode(output), request);
    if (!IsShowableDepth(wanted.bitsPerPixel, desktop.bitsPerPixel))
        return Refusal(DISP_CHANGE_BADMODE,
                       IsKnownDepth(wanted.bitsPerPixel)
                           ? DepthCause(wanted.bitsPerPixel, desktop.bitsPerPixel)
                           : UnknownDepthCause(wanted.bitsPerPixel));

    DesktopPlan plan = Unchanged(desktop, target);
    plan.frequency = wanted.frequency;
    Layout layout = LayoutBefore(desktop);
    const Box targetBefore = layout.before[target];
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        layout.group[i] = layout.shown[i] && SameBox(layout.before[i], targetBefore);
        if (!layout.group[i])
            continue;
        plan.outputs[i].withTarget = true;
        const bool mirror = i != target;
        if (!PlanMode(desktop.outputs[i], wanted, mirror, &plan.outputs[i]))
            return Refusal(
                DISP_CHANGE_BADMODE,
                NoModeCause(desktop.outputs[i].name, wanted.width, wanted.height,
                            mirror ? 1 : wanted.frequency,
                            NearestOffer(desktop.outputs[i], wanted.width, wanted.height)));
        plan.changes = plan.changes || plan.outputs[i].modeChanges ||
                       plan.outputs[i].scale != desktop.outputs[i].scale;
    }
    if (!plan.changes) {
        FitScreen(desktop, layout, &plan);
        return plan;
    }

    // The target and its mirrors keep their place, each at its own new size.
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i)
        if (layout.group[i])
            layout.after[i] =
                BoxOf(desktop, desktop.outputs[i], plan.outputs[i].mode,
                      LayoutScale(desktop, plan.outputs[i].scale), targetBefore.x, targetBefore.y);
    PlanPositions(layout, target);
    if (!FitScreen(desktop, layout, &plan))
        return Refusal(DISP_CHANGE_BADMODE, plan.cause);
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        OutputPlan& planned = plan.outputs[i];
        planned.x = static_cast<std::int32_t>(layout.after[i].x);
        planned.y = static_cast<std::int32_t>(layout.after[i].y);
        planned.moves = planned.x != desktop.outputs[i].x || planned.y != desktop.outputs[i].y ||
                        planned.scale != desktop.outputs[i].scale;
    }
    return plan;
}

// Its current mode, or null when it shows none that it lists.
static const DesktopMode* ShownMode(const DesktopOutput& output)
{
    return output.current && *output.current < output.modes.size() ? &output.modes[*output.current]
                                                                   : nullptr;
}

static const DesktopOutput* ByName(const Desktop& desktop, const std::string& name)
{
    const auto found =
        std::find_if(desktop.outputs.begin(), desktop.outputs.end(),
                     [&name](const DesktopOutput& output) { return output.name == name; });
    return found != desktop.outputs.end() ? &*found : nullptr;
}

// The size and interlacing, and the rate as read; a rate of 0 was left to the
// compositor.
static bool SameMode(const DesktopMode& shown, const DesktopMode& expected)
{
    return shown.width == expected.width && shown.height == expected.height &&
           shown.interlaced == expected.interlaced &&
           (expected.millihertz == 0 || shown.millihertz == expected.millihertz);
}

// Within what 24.8 fixed point, wlroots' and KDE's, can carry; mutter's
// scales of one mode lie further apart than that.
static bool SameScale(double shown, double expected)
{
    return std::abs(shown - expected) < 1.0 / 256;
}

// Each output by name lit alike, and a lit one in the same mode, place, turn
// and scale: what the command changes and what shapes the layout. The primary
// and a flip are neither changed nor set back, so not compared.
static bool ShowsSame(const Desktop& shown, const Desktop& expected)
{
    if (shown.outputs.size() != expected.outputs.size())
        return false;
    return std::all_of(expected.outputs.begin(), expected.outputs.end(),
                       [&shown](const DesktopOutput& e) {
                           const DesktopOutput* s = ByName(shown, e.name);
                           if (s == nullptr || s->lit != e.lit)
                               return false;
                           if (!e.lit)
                               return true;
                           const DesktopMode* mode = ShownMode(*s);
                           return mode != nullptr && ShownMode(e) != nullptr &&
                                  SameMode(*mode, *ShownMode(e)) && s->x == e.x && s->y == e.y &&
                                  s->quarterTurns == e.quarterTurns && SameScale(s->scale, e.scale);
                       });
}

// The desktop as it shows once the plan is applied.
static Desktop Planned(Desktop desktop, const DesktopPlan& plan)
{
    for (std::size_t i = 0; i < desktop.outputs.size() && i < plan.outputs.size(); ++i) {
        DesktopOutput& output = desktop.outputs[i];
        const OutputPlan& planned = plan.outputs[i];
        if (!output.lit)
            continue;
        if (planned.modeChanges && planned.modeIndex) {
            output.current = planned.modeIndex;
        } else if (planned.modeChanges) {
            output.current = output.modes.size();
            output.modes.push_back(planned.mode);
        }
        output.x = planned.x;
        output.y = planned.y;
        output.scale = planned.scale;
    }
    return desktop;
}

const DesktopMode* ShownModeOf(const Desktop& desktop, const std::string& name)
{
    const DesktopOutput* output = ByName(desktop, name);
    return output != nullptr && output->lit ? ShownMode(*output) : nullptr;
}

std::optional<std::string> Unshown(const Desktop& now, const Desktop& before,
                                   const DesktopPlan& plan)
{
    for (std::size_t i = 0; i < before.outputs.size() && i < plan.outputs.size(); ++i) {
        const OutputPlan& planned = plan.outputs[i];
        if (!planned.withTarget)
            continue;
        const std::string& name = before.outputs[i].name;
        const DesktopMode* shown = ShownModeOf(now, name);
        // The requested rate binds the target alone.
        const std::uint32_t frequency = plan.target == i ? plan.frequency : 1;
        if (shown == nullptr ||
            !Matches(*shown, planned.mode.width, planned.mode.height, frequency))
            return name;
    }
    return std::nullopt;
}

Look Judge(const Desktop& now, const Desktop& before, const DesktopPlan& plan, Verdict verdict,
           Unseen unseen)
{
    const bool asked =
        verdict == Verdict::Applied || verdict == Verdict::Shown
            ? !Unshown(now, before, plan)
            : verdict == Verdict::Lost && unseen.asPlanned && ShowsSame(now, Planned(before, plan));
    if (asked)
        return Look::Asked;
    return unseen.asBefore && ShowsSame(now, before) ? Look::Before : Look::Undo;
}

bool ShowsRequest(const Desktop& now, const Desktop& before, const DesktopPlan& plan)
{
    return !Unshown(now, before, plan);
}

// Why a change is no success: what the peer shows after its yes, its refusal,
// or the answer that never came.
static std::string AfterCause(const PeerWords& words, const Answer& answer, Deadline deadline,
                              const Desktop& now, const Desktop& before, const DesktopPlan& plan)
{
    switch (answer.verdict) {
    case Verdict::Applied: {
        const std::string name = Unshown(now, before, plan).value_or("");
        const DesktopMode* shown = ShownModeOf(now, name);
        return ShownCause(words.who, words.accepted, name, shown ? shown->width : 0,
                          shown ? shown->height : 0, shown ? shown->millihertz : 0);
    }
    case Verdict::Failed:
    case Verdict::BadMode:
        return RefusedCause(words.who, answer.words);
    default:
        return WaitCause(deadline - kAnswerMargin, words.answer);
    }
}

Aftermath JudgeAfter(const AfterChange& change)
{
    const PeerWords& words = change.words;
    const Answer& answer = change.answer;
    const Deadline deadline = change.deadline;
    const Desktop* now = change.now;
    const Desktop& before = change.before;
    const DesktopPlan& plan = change.plan;
    Aftermath after;
    switch (answer.verdict) {
    case Verdict::Shown:
        after.outcome = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        return after;
    case Verdict::Cancelled:
        after.outcome = Outcome{DISP_CHANGE_FAILED, kCancelledCause};
        return after;
    case Verdict::Unsent:
        // Nothing went out: the deadline, or the back end's words for why.
        after.outcome =
            Outcome{DISP_CHANGE_FAILED, answer.words.empty()
                                            ? WaitCause(deadline - kAnswerMargin, words.answer)
                                            : answer.words};
        return after;
    case Verdict::Unshowable:
        after.outcome = Outcome{DISP_CHANGE_BADMODE, answer.words};
        return after;
    default:
        break;
    }
    const LONG refused =
        answer.verdict == Verdict::BadMode ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
    if (now == nullptr) {
        // After a yes, the reading's own cause; else what the answer was.
        after.outcome =
            Outcome{refused, answer.verdict == Verdict::Applied
                                 ? change.unread
                                 : AfterCause(words, answer, deadline, before, before, plan)};
        return after;
    }
    const Look look = Judge(*now, before, plan, answer.verdict, change.unseen);
    if (look == Look::Asked) {
        after.outcome = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        return after;
    }
    after.outcome = Outcome{refused, AfterCause(words, answer, deadline, *now, before, plan)};
    after.setBack = look == Look::Undo;
    if (after.setBack)
        after.back = PlanBack(*now, before);
    return after;
}

// The first of the output's modes of that size, rate and interlacing.
static std::optional<std::size_t> ListedIndex(const DesktopOutput& output, const DesktopMode& mode)
{
    for (std::size_t i = 0; i < output.modes.size(); ++i) {
        const DesktopMode& candidate = output.modes[i];
        if (candidate.width == mode.width && candidate.height == mode.height &&
            candidate.millihertz == mode.millihertz && candidate.interlaced == mode.interlaced)
            return i;
    }
    return std::nullopt;
}

DesktopPlan PlanBack(const Desktop& now, const Desktop& before)
{
    DesktopPlan plan = Unchanged(now, std::nullopt);
    plan.changes = true;
    for (std::size_t i = 0; i < now.outputs.size(); ++i) {
        const DesktopOutput& output = now.outputs[i];
        const DesktopOutput* earlier = ByName(before, output.name);
        const DesktopMode* mode = earlier != nullptr ? ShownMode(*earlier) : nullptr;
        if (mode == nullptr || !output.lit || !earlier->lit)
            continue;
        OutputPlan& back = plan.outputs[i];
        back.modeIndex = ListedIndex(output, *mode);
        back.modeChanges =
            back.modeIndex != output.current && (back.modeIndex || output.customModes);
        back.mode = *mode;
        back.x = earlier->x;
        back.y = earlier->y;
        back.scale = earlier->scale;
        back.moves = back.x != output.x || back.y != output.y || back.scale != output.scale;
    }
    FitScreen(before, LayoutBefore(before), &plan);
    return plan;
}

Outcome OutcomeOfPlan(const DesktopPlan& plan)
{
    return Outcome{plan.result, plan.cause};
}
