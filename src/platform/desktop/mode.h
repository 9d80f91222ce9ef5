// Which mode and depth the request asks for, and which mode each output of the
// target's group takes for it: the target, and its mirrors, which show the
// same size.
#ifndef KALIVERO_PLATFORM_DESKTOP_MODE_H
#define KALIVERO_PLATFORM_DESKTOP_MODE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/display_settings.h"

// Hertz as Windows reports them: the rate rounded to the nearest whole one.
std::uint32_t RoundedHertz(const DesktopMode& mode);

// The rate of a mode made to measure where the request leaves it open.
constexpr std::uint32_t kAnyRateMillihertz = 60000;

// What the request asks for once the fields it doesn't flag take the target's
// current values.
struct Wanted {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitsPerPixel;
    std::uint32_t frequency; // hertz; 0 or 1: any
};

Wanted ReadWanted(const Desktop& desktop, const DesktopMode& current, const DEVMODEA& request);

// Why the depth asked can't be shown on the screen's, or none where it can.
std::optional<std::string> DepthRefusal(std::uint32_t bitsPerPixel,
                                        std::uint32_t screenBitsPerPixel);

// Whether the mode is of the size, at a rate the request accepts.
bool AnswersRequest(const DesktopMode& mode, std::uint32_t width, std::uint32_t height,
                    std::uint32_t frequency);

// The output's best mode for the size and rate (0 or 1: any), or none.
std::optional<std::size_t> ChooseMode(const DesktopOutput& output, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t frequency);

// The mode an output of the target's group shows after the change, and the
// scale it takes with it.
struct GroupMode {
    std::optional<std::size_t> index; // into the output's modes; none: made to measure
    DesktopMode mode;
    double scale = 1;
};

// None when the output has no mode of the size (for the target: at the rate).
std::optional<GroupMode> ChooseGroupMode(const DesktopOutput& output, const Wanted& wanted,
                                         bool mirror);

// What an output offers instead of a mode it lacks. The size asked, where it
// is listed at other rates; else the nearest size listed: the least
// difference in area, then in width, then the first listed. Its rates are
// whole hertz, each once, in the output's order; unknown rates are left out.
// An output taking custom modes offers none: it refuses only what no
// protocol carries.
struct ModeOffer {
    bool sizeListed = false;
    std::uint32_t width = 0; // 0: the output lists no size
    std::uint32_t height = 0;
    std::vector<std::uint32_t> hertz;
};

ModeOffer NearestOffer(const DesktopOutput& output, std::uint32_t width, std::uint32_t height);

#endif
