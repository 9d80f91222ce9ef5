// The desktop the change's tables start from, and what becomes of it: the
// judgement after an answer, the plan back and the sequence read these.
#ifndef KALIVERO_TESTS_DESKTOP_BEFORE_H
#define KALIVERO_TESTS_DESKTOP_BEFORE_H

#include <optional>

#include "platform/desktop/desktop.h"
#include "tests/desktop/rows.h"

// A (1280x1024 at 60 Hz) at 0,0, mirrored by C; B of the same size right of
// them. The request, 1024x768 at 60 Hz, switches A and C and moves B to 1024.
inline Desktop Before()
{
    Desktop desktop;
    desktop.outputs = {
        Output("A", 0, 0, {Mode(1280, 1024, 60020), Mode(1024, 768, 60004), Mode(640, 480, 59940)}),
        Output("C", 0, 0, {Mode(1280, 1024, 60020), Mode(1024, 768, 75029)}),
        Output("B", 1280, 0, {Mode(1280, 1024, 60020)})};
    desktop.scaleStep = 1.0 / 256; // as Wayland carries scales: 24.8 fixed point
    return desktop;
}

// Before(), its scales compared exactly, as mutter's and X11's are.
inline Desktop Exact()
{
    Desktop desktop = Before();
    desktop.scaleStep = 0;
    return desktop;
}

// What the request makes of Before() once every output took it.
inline Desktop Asked()
{
    Desktop desktop = Before();
    desktop.outputs[0].current = 1;
    desktop.outputs[1].current = 1;
    desktop.outputs[2].x = 1024;
    return desktop;
}

// Before(), but A lists 1024x768 without a rate.
inline Desktop UnknownRate()
{
    Desktop desktop = Before();
    desktop.outputs[0].modes[1].millihertz = 0;
    return desktop;
}

// Before(), and D, dark, with neither a mode nor a place that counts.
inline Desktop WithDark()
{
    Desktop desktop = Before();
    desktop.outputs.push_back(Output("D", 9000, 0, {Mode(800, 600, 60000)}));
    desktop.outputs.back().lit = false;
    desktop.outputs.back().current = std::nullopt;
    return desktop;
}

// Shows a mode it didn't list before, as a compositor tells a custom one.
inline void Shows(DesktopOutput* output, const DesktopMode& mode)
{
    output->modes.push_back(mode);
    output->current = output->modes.size() - 1;
}

#endif
