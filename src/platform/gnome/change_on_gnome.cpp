// The Windows call carried out by GNOME's compositor over the session bus: read
// the monitors, let the desktop core decide, apply its plan for this session
// only. Every call shares the run's deadline.
#include <algorithm>
#include <type_traits>

#include <unistd.h>

#include "platform/answer.h"
#include "platform/causes.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/runtime_dir.h"

namespace
{

// What one run works with: the bus, its deadline, and the compositor whose
// mutter alone may be changed.
struct GnomeRun {
    sd_bus* bus;
    Deadline deadline;
    const PeerProcess& compositor;
};

} // namespace

// A reader stops at the bound: a state read up to it holds more.
static bool IsAtBound(const GnomeState& state)
{
    return state.monitors.size() == kMostOutputs || state.logicalMonitors.size() == kMostOutputs ||
           std::any_of(state.monitors.begin(), state.monitors.end(),
                       [](const GnomeMonitor& m) { return m.modes.size() == kMostModes; });
}

static std::string ReadCause(Deadline deadline, const GnomeState& state)
{
    if (MillisecondsLeft(deadline) == 0)
        return WaitCause(deadline, "mutter's monitors");
    return IsAtBound(state) ? kTooLargeCause : kDesktopUnreadCause;
}

// No owner that is the compositor: the bus itself may be what is missing.
static std::string NotOwnedCause(sd_bus* bus, Deadline deadline)
{
    if (MillisecondsLeft(deadline) == 0)
        return WaitCause(deadline, "the session bus");
    if (bus != nullptr && sd_bus_is_open(bus) > 0)
        return kNoOutputManagementCause;
    // A bus turns another user away after authentication, leaving no errno
    // of its own: whose process listens at its socket tells.
    const std::string path = BusSocketPath();
    uid_t owner = 0;
    if (ListenerUid(path, &owner) && owner != geteuid())
        return BusOwnerCause(path, owner, geteuid());
    return kNoBusCause;
}

// The answer to a configuration was lost: what mutter shows now decides, read
// on the same bus while it lives, else on a new one. Neither what was asked
// nor what was before: the earlier configuration is sent back, once.
static Outcome LookAfterLoss(const GnomeRun& run, const GnomeState& before,
                             const std::vector<GnomeLogicalConfig>& asked)
{
    const Bus fresh = sd_bus_is_open(run.bus) > 0 ? Bus() : ConnectSessionBus();
    sd_bus* bus = fresh != nullptr ? fresh.get() : run.bus;
    GnomeState now;
    Outcome result{DISP_CHANGE_FAILED,
                   WaitCause(run.deadline - kAnswerMargin, "mutter's answer to the change")};
    // The name may have passed to another process meanwhile.
    if (OwnsDisplayConfig(bus, run.deadline, run.compositor) &&
        ReadCurrentState(bus, run.deadline, &now)) {
        const std::vector<GnomeLogicalConfig> shown = ConfigOfState(now);
        const std::vector<GnomeLogicalConfig> earlier = ConfigOfState(before);
        if (SameLayout(shown, asked))
            result = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        else if (!SameLayout(shown, earlier))
            ApplyMonitorsConfig(bus, run.deadline, now.serial, earlier);
    }
    return result;
}

// One reading and, when the plan changes anything, one configuration, whose
// answer is awaited until the margin before the deadline.
static Tried ChangeOnce(const GnomeRun& run, const DEVMODEA& request)
{
    GnomeState state;
    Desktop desktop;
    std::vector<GnomePlace> places;
    if (!ReadCurrentState(run.bus, run.deadline, &state) ||
        !DescribeDesktop(state, &desktop, &places))
        return Tried{Outcome{DISP_CHANGE_FAILED, ReadCause(run.deadline, state)}};
    const DesktopPlan plan = PlanDisplayChange(desktop, request);
    if (!CallsForChange(plan))
        return Tried{OutcomeOfPlan(plan)};
    std::vector<GnomeLogicalConfig> config;
    if (!ConfigOfPlan(state, places, plan, &config))
        return Tried{Outcome{DISP_CHANGE_FAILED, kNoNameCause}};
    const GnomeAnswer answer =
        ApplyMonitorsConfig(run.bus, run.deadline - kAnswerMargin, state.serial, config);
    switch (answer.applied) {
    case GnomeApplied::Done:
        return Tried{Outcome{DISP_CHANGE_SUCCESSFUL, ""}};
    case GnomeApplied::Stale:
        return Tried{Outcome{DISP_CHANGE_FAILED, kCancelledCause}, true};
    case GnomeApplied::InvalidMode:
        return Tried{Outcome{DISP_CHANGE_BADMODE, RefusedCause("mutter", answer.message)}};
    case GnomeApplied::Lost:
        return Tried{LookAfterLoss(run, state, config)};
    case GnomeApplied::Failed:
        break;
    }
    return Tried{Outcome{DISP_CHANGE_FAILED, RefusedCause("mutter", answer.message)}};
}

// Another client may change the configuration between reading and applying:
// then read and plan again, once.
static Outcome ChangeOnBus(const GnomeRun& run, const DEVMODEA& request)
{
    return TryTwice([&] { return ChangeOnce(run, request); });
}

// Tried only for the compositor the Wayland back end found without output
// management of its own. The session bus may serve another compositor's
// mutter (a nested one, or the session around a kiosk): only the one that
// took the Wayland connection is changed.
extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadlineNanoseconds,
               const PeerProcess* compositor)
{
    if (compositor == nullptr)
        return NotMine();
    if (NamesTcpBus())
        return Mine(Outcome{DISP_CHANGE_FAILED, kTcpBusCause});
    const Deadline deadline = DeadlineFromNanoseconds(deadlineNanoseconds);
    const Bus bus = ConnectSessionBus();
    if (bus == nullptr || !OwnsDisplayConfig(bus.get(), deadline, *compositor))
        return Mine(Outcome{DISP_CHANGE_FAILED, NotOwnedCause(bus.get(), deadline)});
    return Mine(ChangeOnBus(GnomeRun{bus.get(), deadline, *compositor}, *request));
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
