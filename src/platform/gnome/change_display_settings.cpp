// The Windows call carried out by GNOME's compositor over the session bus: read
// the monitors, let the desktop core decide, apply its plan for this session
// only. Every call shares the run's deadline.
#include "platform/backends.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/gnome_desktop.h"

namespace
{

// What one run works with: the library, the bus, its deadline, and the
// compositor whose mutter alone may be changed.
struct GnomeRun {
    const SdBusLibrary& api;
    sd_bus* bus;
    Deadline deadline;
    const PeerProcess& compositor;
};

} // namespace

// The answer to a configuration was lost: what mutter shows now decides, read
// on the same bus while it lives, else on a new one. Neither what was asked
// nor what was before: the earlier configuration is sent back, once.
static LONG LookAfterLoss(const GnomeRun& run, const GnomeState& before,
                          const std::vector<GnomeLogicalConfig>& asked)
{
    const SdBusLibrary& api = run.api;
    sd_bus* fresh = api.isOpen(run.bus) > 0 ? nullptr : ConnectSessionBus(api);
    sd_bus* bus = fresh != nullptr ? fresh : run.bus;
    GnomeState now;
    LONG result = DISP_CHANGE_FAILED;
    // The name may have passed to another process meanwhile.
    if (OwnsDisplayConfig(api, bus, run.deadline, run.compositor) &&
        ReadCurrentState(api, bus, run.deadline, &now)) {
        const std::vector<GnomeLogicalConfig> shown = ConfigOfState(now);
        const std::vector<GnomeLogicalConfig> earlier = ConfigOfState(before);
        if (SameLayout(shown, asked))
            result = DISP_CHANGE_SUCCESSFUL;
        else if (!SameLayout(shown, earlier))
            ApplyMonitorsConfig(api, bus, run.deadline, now.serial, earlier);
    }
    if (fresh != nullptr)
        api.closeUnref(fresh);
    return result;
}

// One reading and, when the plan changes anything, one configuration, whose
// answer is awaited until the margin before the deadline.
static LONG ChangeOnce(const GnomeRun& run, const DEVMODEA& request, bool* stale)
{
    *stale = false;
    GnomeState state;
    Desktop desktop;
    std::vector<GnomePlace> places;
    if (!ReadCurrentState(run.api, run.bus, run.deadline, &state) ||
        !DescribeDesktop(state, &desktop, &places))
        return DISP_CHANGE_FAILED;
    const DesktopPlan plan = PlanDisplayChange(desktop, request);
    if (plan.result != DISP_CHANGE_SUCCESSFUL || !plan.changes)
        return plan.result;
    std::vector<GnomeLogicalConfig> config;
    if (!ConfigOfPlan(state, places, plan, &config))
        return DISP_CHANGE_FAILED;
    switch (
        ApplyMonitorsConfig(run.api, run.bus, run.deadline - kAnswerMargin, state.serial, config)) {
    case GnomeApplied::Done:
        return DISP_CHANGE_SUCCESSFUL;
    case GnomeApplied::Stale:
        *stale = true;
        return DISP_CHANGE_FAILED;
    case GnomeApplied::InvalidMode:
        return DISP_CHANGE_BADMODE;
    case GnomeApplied::Lost:
        return LookAfterLoss(run, state, config);
    case GnomeApplied::Failed:
        break;
    }
    return DISP_CHANGE_FAILED;
}

// Another client may change the configuration between reading and applying:
// then read and plan again, once.
static LONG ChangeOnBus(const GnomeRun& run, const DEVMODEA& request)
{
    bool stale = false;
    const LONG first = ChangeOnce(run, request, &stale);
    if (!stale)
        return first;
    return ChangeOnce(run, request, &stale);
}

// The session bus may serve another compositor's mutter (a nested one, or the
// session around a kiosk): only the compositor that took the Wayland
// connection is changed.
LONG ChangeOnGnome(const DEVMODEA& request, Deadline deadline, const PeerProcess& compositor)
{
    SdBusLibrary api;
    if (!LoadSdBus(&api))
        return DISP_CHANGE_FAILED;
    sd_bus* bus = ConnectSessionBus(api);
    if (bus == nullptr)
        return DISP_CHANGE_FAILED;
    const GnomeRun run{api, bus, deadline, compositor};
    const LONG result = OwnsDisplayConfig(api, bus, deadline, compositor)
                            ? ChangeOnBus(run, request)
                            : DISP_CHANGE_FAILED;
    api.closeUnref(bus);
    return result;
}
