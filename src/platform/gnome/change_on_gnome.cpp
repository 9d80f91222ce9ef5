// The Windows call carried out by GNOME's compositor over the session bus: read
// the monitors, let the desktop core decide, apply its plan for this session
// only. Every call shares the run's deadline.
#include <algorithm>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include "platform/answer.h"
#include "platform/causes.h"
#include "platform/desktop/change.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/runtime_dir.h"

namespace
{

// One reading of mutter's state, the bus it came on, and the desktop it makes.
struct Reading {
    sd_bus* bus = nullptr;
    GnomeState state;
    Desktop desktop;
    std::vector<GnomePlace> places;
    bool atBound = false; // not read: a monitor or a mode past the desktop's bound
};

// What the steps keep between them: a bus opened anew, only where the run's
// was lost, which outlives every reading; and the state mutter showed right
// after it answered the change.
struct Kept {
    Bus again;
    bool changeSent = false;
    bool stateRead = false;
    GnomeState state;
};

// What the change sequence asks of GNOME, over the run's bus: its deadline, and
// the compositor whose mutter alone may be changed.
struct GnomeSteps {
    sd_bus* bus;
    Deadline deadline;
    const PeerProcess& compositor;
    Kept& kept;

    std::string ReadOn(sd_bus* on, Reading* reading) const
    {
        reading->bus = on;
        const bool described = ReadCurrentState(on, deadline, &reading->state) &&
                               ToDesktop(reading->state, &reading->desktop, &reading->places);
        reading->atBound = reading->state.atBound;
        if (described)
            return "";
        return MillisecondsLeft(deadline) == 0 ? WaitCause(deadline, "mutter's monitors")
                                               : kDesktopUnreadCause;
    }
    std::string Read(Reading* reading) const
    {
        return ReadOn(bus, reading);
    }
    Answer Apply(const Reading& reading, const DesktopPlan& plan, Deadline answerBy) const;
    // MonitorsChanged carries nothing: what came is the state asked for right
    // behind the change, and no round trip brings more.
    bool Received(Reading* reading, bool roundTrip) const
    {
        if (roundTrip || !kept.stateRead)
            return false;
        reading->state = kept.state;
        reading->atBound = reading->state.atBound;
        return ToDesktop(reading->state, &reading->desktop, &reading->places);
    }
    // Unanswered, the name may have passed to another process meanwhile.
    std::string ReadAgain(Reading* reading, bool answered) const
    {
        if (sd_bus_is_open(bus) <= 0 && kept.again == nullptr)
            kept.again = ConnectSessionBus();
        sd_bus* on = kept.again != nullptr ? kept.again.get() : bus;
        if (!answered && !OwnsDisplayConfig(on, deadline, compositor))
            return kNoOutputManagementCause;
        return ReadOn(on, reading);
    }
    Unseen SameUnseen(const Reading& /*now*/, const Reading& /*before*/,
                      const DesktopPlan& /*plan*/) const
    {
        return Unseen{};
    }
};

} // namespace

constexpr PeerWords kMutterWords{"mutter", "mutter's answer to the change", "accepted the change"};

Answer GnomeSteps::Apply(const Reading& reading, const DesktopPlan& plan, Deadline answerBy) const
{
    std::vector<GnomeLogicalConfig> config;
    if (!ConfigOfPlan(reading.state, reading.places, plan, &config))
        return Answer{Verdict::Unsent, true, kNoNameCause};
    // The change reads back what it made; a setting back is not looked at.
    const bool readAfter = !kept.changeSent;
    kept.changeSent = true;
    GnomeAnswer answer =
        ApplyMonitorsConfig(reading.bus, answerBy, reading.state, config, readAfter);
    kept.stateRead = answer.stateRead;
    kept.state = std::move(answer.state);
    switch (answer.applied) {
    case GnomeApplied::Done:
        return Answer{Verdict::Applied, true, ""};
    case GnomeApplied::Stale:
        return Answer{Verdict::Cancelled, true, ""};
    case GnomeApplied::InvalidMode:
        return Answer{Verdict::BadMode, true, answer.message};
    case GnomeApplied::Lost:
        return Answer{Verdict::Lost, false, ""};
    case GnomeApplied::Unsent:
        // The reading came too late to send the change by the margin.
        if (MillisecondsLeft(answerBy) == 0)
            return Answer{Verdict::Unsent, false, WaitCause(answerBy, "mutter's monitors")};
        break;
    case GnomeApplied::Failed:
        break;
    }
    return Answer{Verdict::Failed, true, answer.message};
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

// Another client may change the configuration between reading and applying:
// then read and plan again, once.
static Outcome ChangeOnBus(sd_bus* bus, Deadline deadline, const PeerProcess& compositor,
                           const DEVMODEA& request, TraceText* trace)
{
    return TryTwice([&] {
        Kept kept;
        const GnomeSteps steps{bus, deadline, compositor, kept};
        return ChangeOnce<Reading>(steps, kMutterWords, deadline, request, trace);
    });
}

// Tried only for the compositor the Wayland back end found without output
// management of its own. The session bus may serve another compositor's
// mutter (a nested one, or the session around a kiosk): only the one that
// took the Wayland connection is changed.
extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadlineNanoseconds,
               const PeerProcess* compositor, TraceText* trace)
{
    if (compositor == nullptr)
        return NotMine();
    if (NamesTcpBus())
        return Mine(Outcome{DISP_CHANGE_FAILED, kTcpBusCause});
    const Deadline deadline = DeadlineFromNanoseconds(deadlineNanoseconds);
    const Bus bus = ConnectSessionBus();
    if (bus == nullptr || !OwnsDisplayConfig(bus.get(), deadline, *compositor))
        return Mine(Outcome{DISP_CHANGE_FAILED, NotOwnedCause(bus.get(), deadline)});
    return Mine(ChangeOnBus(bus.get(), deadline, *compositor, *request, trace));
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
