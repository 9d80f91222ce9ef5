// GNOME's display state as the desktop core describes it, and the core's plan
// as the configuration GNOME takes. Pure code, tested by tables.
#ifndef KALIVERO_PLATFORM_GNOME_GNOME_DESKTOP_H
#define KALIVERO_PLATFORM_GNOME_GNOME_DESKTOP_H

#include <cstddef>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/gnome/display_config.h"

// Where a desktop output comes from: one monitor of one logical monitor.
struct GnomePlace {
    std::size_t logical = 0;
    std::size_t monitor = 0; // into the state's monitors
};

// One output per monitor shown, in logical monitor order; false when the state
// names a monitor it does not describe, or one without a current mode.
bool ToDesktop(const GnomeState& state, Desktop* desktop, std::vector<GnomePlace>* places);

// Every logical monitor as it is, but for the planned modes, positions and
// scales; false when the plan asks for something mutter has no id for.
bool ConfigOfPlan(const GnomeState& state, const std::vector<GnomePlace>& places,
                  const DesktopPlan& plan, std::vector<GnomeLogicalConfig>* config);

#endif
