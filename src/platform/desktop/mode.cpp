#include "platform/desktop/mode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/causes.h"

static bool IsDefaultRate(std::uint32_t frequency)
{
    return frequency == 0 || frequency == 1;
}

std::uint32_t RoundedHertz(const DesktopMode& mode)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(mode.millihertz) + 500) / 1000);
}

Wanted ReadWanted(const Desktop& desktop, const DesktopMode& current, const DEVMODEA& request)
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

std::optional<std::string> DepthRefusal(std::uint32_t bitsPerPixel,
                                        std::uint32_t screenBitsPerPixel)
{
    if (!IsKnownDepth(bitsPerPixel))
        return UnknownDepthCause(bitsPerPixel);
    if (bitsPerPixel > screenBitsPerPixel)
        return DepthCause(bitsPerPixel, screenBitsPerPixel);
    return std::nullopt;
}

bool AnswersRequest(const DesktopMode& mode, std::uint32_t width, std::uint32_t height,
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
        if (!AnswersRequest(mode, width, height, frequency))
            continue;
        if (!best || IsBetter(mode, output.modes[*best], frequency))
            best = i;
    }
    if (best && IsShown(output) && best != output.current) {
        const DesktopMode& current = CurrentMode(output);
        if (AnswersRequest(current, width, height, frequency) &&
            IsAsGood(current, output.modes[*best]))
            return output.current;
    }
    return best;
}

// A mode made to measure, for outputs that list none; the protocols carry
// sizes and millihertz as positive signed 32-bit values. Always at a rate
// named: KWin refuses a custom rate of 0, and cosmic-comp's code would panic.
static std::optional<DesktopMode> CustomMode(const Wanted& wanted)
{
    const std::int64_t millihertz = IsDefaultRate(wanted.frequency)
                                        ? kAnyRateMillihertz
                                        : static_cast<std::int64_t>(wanted.frequency) * 1000;
    if (wanted.width == 0 || wanted.height == 0 || wanted.width > kLargestSigned32 ||
        wanted.height > kLargestSigned32 || millihertz > kLargestSigned32)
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

std::optional<GroupMode> ChooseGroupMode(const DesktopOutput& output, const Wanted& wanted,
                                         bool mirror)
{
    const std::optional<std::size_t> chosen =
        mirror ? ChooseMirrorMode(output, wanted)
               : ChooseMode(output, wanted.width, wanted.height, wanted.frequency);
    const std::optional<DesktopMode> custom =
        !chosen && output.customModes ? CustomMode(wanted) : std::nullopt;
    if (!chosen && !custom)
        return std::nullopt;
    GroupMode group;
    group.index = chosen;
    group.mode = chosen ? output.modes[*chosen] : *custom;
    group.scale = SupportedScale(output.scale, group.mode);
    return group;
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
