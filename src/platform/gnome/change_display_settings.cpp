// The Windows call carried out by GNOME's compositor over the session bus: read
// the monitors, let the desktop core decide, apply its plan for this session
// only. Every call shares the run's deadline.
#include "platform/backends.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/gnome_desktop.h"

// One reading and, when the plan changes anything, one configuration.
static LONG ChangeOnce(const SdBusLibrary& api, sd_bus* bus, const DEVMODEA& request,
                       GnomeDeadline deadline, bool* stale)
{
    *stale = false;
    GnomeState state;
    Desktop desktop;
    std::vector<GnomePlace> places;
    if (!ReadCurrentState(api, bus, deadline, &state) || !DescribeDesktop(state, &desktop, &places))
        return DISP_CHANGE_FAILED;
    const DesktopPlan plan = PlanDisplayChange(desktop, request);
    if (plan.result != DISP_CHANGE_SUCCESSFUL || !plan.changes)
        return plan.result;
    std::vector<GnomeLogicalConfig> config;
    if (!ConfigOfPlan(state, places, plan, &config))
        return DISP_CHANGE_FAILED;
    switch (ApplyMonitorsConfig(api, bus, deadline, state.serial, config)) {
    case GnomeApplied::Done:
        return DISP_CHANGE_SUCCESSFUL;
    case GnomeApplied::Stale:
        *stale = true;
        return DISP_CHANGE_FAILED;
    case GnomeApplied::InvalidMode:
        return DISP_CHANGE_BADMODE;
    case GnomeApplied::Failed:
        break;
    }
    return DISP_CHANGE_FAILED;
}

// Another client may change the configuration between reading and applying:
// then read and plan again, once.
static LONG ChangeOnBus(const SdBusLibrary& api, sd_bus* bus, const DEVMODEA& request,
                        GnomeDeadline deadline)
{
    bool stale = false;
    const LONG first = ChangeOnce(api, bus, request, deadline, &stale);
    if (!stale)
        return first;
    return ChangeOnce(api, bus, request, deadline, &stale);
}

// The session bus may serve another compositor's mutter (a nested one, or the
// session around a kiosk): only the compositor that took the Wayland
// connection is changed.
LONG ChangeOnGnome(const DEVMODEA& request, GnomeDeadline deadline, const PeerProcess& compositor)
{
    SdBusLibrary api;
    if (!LoadSdBus(&api))
        return DISP_CHANGE_FAILED;
    sd_bus* bus = ConnectSessionBus(api);
    if (bus == nullptr)
        return DISP_CHANGE_FAILED;
    const LONG result = OwnsDisplayConfig(api, bus, deadline, compositor)
                            ? ChangeOnBus(api, bus, request, deadline)
                            : DISP_CHANGE_FAILED;
    api.closeUnref(bus);
    return result;
}
