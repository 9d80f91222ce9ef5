// The small desktops and requests the desktop core's tables are written in:
// each decision's tests build their rows of these.
#ifndef KALIVERO_TESTS_DESKTOP_ROWS_H
#define KALIVERO_TESTS_DESKTOP_ROWS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/display_settings.h"

inline DesktopMode Mode(std::uint32_t width, std::uint32_t height, std::uint32_t millihertz,
                        bool preferred = false, bool interlaced = false)
{
    DesktopMode mode;
    mode.width = width;
    mode.height = height;
    mode.millihertz = millihertz;
    mode.preferred = preferred;
    mode.interlaced = interlaced;
    return mode;
}

// A lit output showing its first mode at x, y.
inline DesktopOutput Output(const char* name, std::int32_t x, std::int32_t y,
                            std::vector<DesktopMode> modes, std::optional<std::size_t> current = 0)
{
    DesktopOutput output;
    output.name = name;
    output.lit = true;
    output.x = x;
    output.y = y;
    output.modes = std::move(modes);
    output.current = current;
    return output;
}

// The usual monitor: 1280x1024 at 60 Hz shown, and a few smaller modes.
inline std::vector<DesktopMode> MonitorModes()
{
    return {Mode(1280, 1024, 60020, true), Mode(1024, 768, 60004), Mode(1024, 768, 75029),
            Mode(800, 600, 60317),         Mode(640, 480, 59940),  Mode(1600, 1200, 60000)};
}

inline DEVMODEA Request(std::uint32_t width, std::uint32_t height, std::uint32_t bits = 32,
                        std::uint32_t frequency = 60)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmDisplayFrequency = frequency;
    return mode;
}

// Each row's test is named after it.
struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

inline DesktopOutput With(DesktopOutput output, bool primary, bool connected = true,
                          bool lit = true)
{
    output.primary = primary;
    output.connected = connected;
    output.lit = lit;
    return output;
}

// The first output is the primary one, unless a row marks another.
inline Desktop DesktopOf(std::vector<DesktopOutput> outputs)
{
    Desktop desktop;
    desktop.outputs = std::move(outputs);
    if (std::none_of(desktop.outputs.begin(), desktop.outputs.end(),
                     [](const DesktopOutput& output) { return output.primary; }))
        desktop.outputs.front().primary = true;
    return desktop;
}

inline DesktopOutput Scaled(DesktopOutput output, double scale)
{
    output.scale = scale;
    return output;
}

#endif
