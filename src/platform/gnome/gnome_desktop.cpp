/*
 * Translates mutter's state into a Desktop, and a plan made for that Desktop back into the logical
 * monitors a configuration lists. ToDesktop goes through the logical monitors and writes one
 * output and one GnomePlace for each connector, at the same index. ConfigOfPlan follows those
 * places back, so it needs the same state and places, and a plan whose outputs keep their order.
 */
#include "platform/gnome/gnome_desktop.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/protocol_numbers.h"

static std::optional<std::size_t> FindMonitor(const GnomeState& state, const std::string& connector)
{
    for (std::size_t i = 0; i < state.monitors.size(); ++i)
        if (state.monitors[i].connector == connector)
            return i;
    return std::nullopt;
}

// Mutter gives rates as hertz in a double: 59.94 is 59.939998...
static std::uint32_t Millihertz(double hertz)
{
    // Written as a negation so that NaN gives 0 too, as zero and negative rates do.
    if (!(hertz > 0))
        return 0;
    // Rounded to the nearest by hand: the command links no maths library.
    const double millihertz = hertz * 1000;
    // Converting a double too large for the integer is undefined, so it is capped first; this also
    // leaves room for the + 1 below.
    if (!(millihertz < 4294967295.0))
        return UINT32_MAX;
    const auto whole = static_cast<std::uint32_t>(millihertz);
    // 59.939998 Hz gives 59939.998: whole is 59939, the remainder 0.998, the result 59940.
    return millihertz - whole >= 0.5 ? whole + 1 : whole;
}

static DesktopMode ToDesktopMode(const GnomeMode& mode)
{
    DesktopMode described;
    described.width = NonNegative(mode.width);
    described.height = NonNegative(mode.height);
    described.millihertz = Millihertz(mode.hertz);
    described.interlaced = mode.interlaced;
    described.preferred = mode.preferred;
    described.scales = mode.scales;
    return described;
}

static std::optional<std::size_t> CurrentMode(const GnomeMonitor& monitor)
{
    for (std::size_t i = 0; i < monitor.modes.size(); ++i)
        if (monitor.modes[i].current)
            return i;
    return std::nullopt;
}

static DesktopOutput ToDesktopOutput(const GnomeLogicalMonitor& logical,
                                     const GnomeMonitor& monitor)
{
    DesktopOutput output;
    output.name = monitor.connector;
    // ToDesktop only comes here for monitors that a logical monitor lists.
    output.lit = true;
    output.primary = logical.primary;
    output.x = logical.x;
    output.y = logical.y;
    // Flipped transforms (4 to 7) turn as their unflipped ones do.
    output.quarterTurns = QuarterTurnsOf(logical.transform);
    output.scale = logical.scale;
    // The order is kept, so an index into output.modes also finds the mode's id in monitor.modes.
    for (const GnomeMode& mode : monitor.modes)
        output.modes.push_back(ToDesktopMode(mode));
    output.current = CurrentMode(monitor);
    return output;
}

bool ToDesktop(const GnomeState& state, Desktop* desktop, std::vector<GnomePlace>* places)
{
    *desktop = Desktop{};
    desktop->rule = TargetRule::Primary;
    desktop->scaledLayout = state.layoutMode != GnomePhysicalLayout;
    places->clear();
    for (std::size_t l = 0; l < state.logicalMonitors.size(); ++l) {
        const GnomeLogicalMonitor& logical = state.logicalMonitors[l];
        // Mirrored monitors become separate outputs with the same l: connectors {A, B} and {C}
        // give places with logical 0, 0, 1.
        for (const std::string& connector : logical.connectors) {
            const std::optional<std::size_t> m = FindMonitor(state, connector);
            if (!m)
                return false;
            desktop->outputs.push_back(ToDesktopOutput(logical, state.monitors[*m]));
            // The output is already added but its place is not, so after false the two lists don't
            // match.
            if (!desktop->outputs.back().current)
                return false;
            places->push_back(GnomePlace{l, *m});
        }
    }
    return true;
}

static GnomeLogicalConfig KeptAsItIs(const GnomeLogicalMonitor& logical)
{
    GnomeLogicalConfig kept;
    kept.x = logical.x;
    kept.y = logical.y;
    kept.scale = logical.scale;
    kept.transform = logical.transform;
    kept.primary = logical.primary;
    return kept;
}

bool ConfigOfPlan(const GnomeState& state, const std::vector<GnomePlace>& places,
                  const DesktopPlan& plan, std::vector<GnomeLogicalConfig>* config)
{
    config->clear();
    // One entry for each logical monitor in the state's order, which lets places[i].logical index
    // config. Their monitors start empty and are filled below.
    std::transform(state.logicalMonitors.begin(), state.logicalMonitors.end(),
                   std::back_inserter(*config), KeptAsItIs);
    if (plan.outputs.size() != places.size())
        return false;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const OutputPlan& planned = plan.outputs[i];
        const GnomeMonitor& monitor = state.monitors[places[i].monitor];
        if (!planned.modeIndex || *planned.modeIndex >= monitor.modes.size())
            return false;
        GnomeLogicalConfig& logical = (*config)[places[i].logical];
        // The monitors of a logical monitor share its place: the first one's plan holds.
        if (logical.monitors.empty()) {
            // Transform and primary stay as the state had them; only position and scale come from
            // the plan.
            logical.x = planned.x;
            logical.y = planned.y;
            logical.scale = planned.scale;
        }
        logical.monitors.push_back(GnomeMonitorChoice{
            monitor.connector, monitor.modes[*planned.modeIndex].id, monitor.settings});
    }
    return true;
}
