// The Windows call on a wlroots compositor (sway and its kin) through the wlr
// output-management protocol: every head read into the desktop core's
// description, the core's plan applied in one configuration that lists every
// head, as the protocol asks.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wayland-client.h>

#include "platform/desktop/desktop.h"
#include "platform/protocol_numbers.h"
#include "platform/wayland/session.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace
{

// The versions whose events the listeners below take.
constexpr std::uint32_t kManagerVersion = 2;
constexpr std::uint32_t kOutputVersion = 4;
constexpr std::uint32_t kXdgManagerVersion = 3;
// The output manager's version from which the wl_outputs are bound only where
// a head is reported disabled (ReadHeads).
constexpr std::uint32_t kManagerBindingOutputsAfter = 3;

// A wl_output is released where its version has the request, else destroyed
// on our side alone.
void ReleaseOutput(wl_output* output)
{
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
    else
        wl_output_destroy(output);
}

// At the versions bound, heads, modes and the manager have no destroy
// request: they are let go on our side alone.
using ModeProxy = Proxy<zwlr_output_mode_v1, zwlr_output_mode_v1_destroy>;
using HeadProxy = Proxy<zwlr_output_head_v1, zwlr_output_head_v1_destroy>;

struct WlrMode {
    ModeProxy proxy;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t refresh = 0; // millihertz
    bool preferred = false;
    bool finished = false; // withdrawn: no longer to be set
};

// Its modes are declared after it, so they go first.
struct WlrHead {
    HeadProxy proxy;
    std::string name;
    std::vector<std::unique_ptr<WlrMode>> modes;
    zwlr_output_mode_v1* current = nullptr; // one of modes, not owned
    std::int32_t physicalWidth = 0;         // millimetres; 0: none reported
    std::int32_t physicalHeight = 0;
    bool enabled = false;
    bool gone = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t transform = 0;
    double scale = 1;
    bool tooManyModes = false; // past kMostModes, which are let go unread
};

// A wl_output and its xdg_output: what the compositor shows, also for heads
// it reports disabled although they are shown. The xdg_output goes before
// its wl_output.
struct Shown {
    Proxy<wl_output, ReleaseOutput> output;
    Proxy<zxdg_output_v1, zxdg_output_v1_destroy> xdg;
    // cppcheck-suppress unusedStructMember ; read through a lambda it doesn't follow
    std::string name;
    std::int32_t width = 0; // its current mode
    std::int32_t height = 0;
    std::int32_t refresh = 0;
    std::int32_t x = 0; // logical position
    std::int32_t y = 0;
    std::int32_t logicalWidth = 0;
    std::int32_t transform = 0;
    std::int32_t scale = 1;
};

// Let go in the reverse of this order: the heads, the shown outputs, their
// manager, then the head manager. Its listener points at it: it stays put.
struct WlrState {
    Proxy<zwlr_output_manager_v1, zwlr_output_manager_v1_destroy> manager;
    Proxy<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy> xdgManager;
    std::vector<std::unique_ptr<Shown>> shown;
    std::vector<std::unique_ptr<WlrHead>> heads;
    std::uint32_t serial = 0;
    bool done = false;
    bool tooManyHeads = false; // past kMostOutputs, which are let go unread
};

// A head of the desktop and how it is listed in a configuration, with the
// modes its desktop modes stand for.
struct Listed {
    const WlrHead* head;
    bool shown;
    const Shown* output; // null when no wl_output has its name
    std::vector<const WlrMode*> modes;
};

} // namespace

static void ModeSize(void* data, zwlr_output_mode_v1* /*mode*/, std::int32_t width,
                     std::int32_t height)
{
    static_cast<WlrMode*>(data)->width = width;
    static_cast<WlrMode*>(data)->height = height;
}

static void ModeRefresh(void* data, zwlr_output_mode_v1* /*mode*/, std::int32_t refresh)
{
    static_cast<WlrMode*>(data)->refresh = refresh;
}

static void ModePreferred(void* data, zwlr_output_mode_v1* /*mode*/)
{
    static_cast<WlrMode*>(data)->preferred = true;
}

static void ModeFinished(void* data, zwlr_output_mode_v1* /*mode*/)
{
    static_cast<WlrMode*>(data)->finished = true;
}

static const zwlr_output_mode_v1_listener kModeListener = {
    .size = ModeSize,
    .refresh = ModeRefresh,
    .preferred = ModePreferred,
    .finished = ModeFinished,
};

static void HeadName(void* data, zwlr_output_head_v1* /*head*/, const char* name)
{
    static_cast<WlrHead*>(data)->name = name;
}

static void HeadPhysicalSize(void* data, zwlr_output_head_v1* /*head*/, std::int32_t width,
                             std::int32_t height)
{
    static_cast<WlrHead*>(data)->physicalWidth = width;
    static_cast<WlrHead*>(data)->physicalHeight = height;
}

static void HeadMode(void* data, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* proxy)
{
    auto* head = static_cast<WlrHead*>(data);
    ModeProxy owned(proxy);
    if (head->modes.size() == kMostModes) {
        head->tooManyModes = true;
        return;
    }
    auto mode = std::make_unique<WlrMode>();
    mode->proxy = std::move(owned);
    zwlr_output_mode_v1_add_listener(proxy, &kModeListener, mode.get());
    head->modes.push_back(std::move(mode));
}

static void HeadEnabled(void* data, zwlr_output_head_v1* /*head*/, std::int32_t enabled)
{
    static_cast<WlrHead*>(data)->enabled = enabled != 0;
}

static void HeadCurrentMode(void* data, zwlr_output_head_v1* /*head*/, zwlr_output_mode_v1* mode)
{
    static_cast<WlrHead*>(data)->current = mode;
}

static void HeadPosition(void* data, zwlr_output_head_v1* /*head*/, std::int32_t x, std::int32_t y)
{
    static_cast<WlrHead*>(data)->x = x;
    static_cast<WlrHead*>(data)->y = y;
}

static void HeadTransform(void* data, zwlr_output_head_v1* /*head*/, std::int32_t transform)
{
    static_cast<WlrHead*>(data)->transform = transform;
}

static void HeadScale(void* data, zwlr_output_head_v1* /*head*/, wl_fixed_t scale)
{
    static_cast<WlrHead*>(data)->scale = wl_fixed_to_double(scale);
}

static void HeadFinished(void* data, zwlr_output_head_v1* /*head*/)
{
    static_cast<WlrHead*>(data)->gone = true;
}

static const zwlr_output_head_v1_listener kHeadListener = {
    .name = HeadName,
    .description = Ignore<zwlr_output_head_v1, const char*>,
    .physical_size = HeadPhysicalSize,
    .mode = HeadMode,
    .enabled = HeadEnabled,
    .current_mode = HeadCurrentMode,
    .position = HeadPosition,
    .transform = HeadTransform,
    .scale = HeadScale,
    .finished = HeadFinished,
    .make = Ignore<zwlr_output_head_v1, const char*>,
    .model = Ignore<zwlr_output_head_v1, const char*>,
    .serial_number = Ignore<zwlr_output_head_v1, const char*>,
};

static void ManagerHead(void* data, zwlr_output_manager_v1* /*manager*/, zwlr_output_head_v1* proxy)
{
    auto* state = static_cast<WlrState*>(data);
    HeadProxy owned(proxy);
    if (state->heads.size() == kMostOutputs) {
        state->tooManyHeads = true;
        return;
    }
    auto head = std::make_unique<WlrHead>();
    head->proxy = std::move(owned);
    zwlr_output_head_v1_add_listener(proxy, &kHeadListener, head.get());
    state->heads.push_back(std::move(head));
}

static void ManagerDone(void* data, zwlr_output_manager_v1* /*manager*/, std::uint32_t serial)
{
    static_cast<WlrState*>(data)->serial = serial;
    static_cast<WlrState*>(data)->done = true;
}

static const zwlr_output_manager_v1_listener kManagerListener = {
    .head = ManagerHead,
    .done = ManagerDone,
    .finished = Ignore<zwlr_output_manager_v1>,
};

static void OutputGeometry(void* data, wl_output* /*output*/, std::int32_t x, std::int32_t y,
                           std::int32_t /*physicalWidth*/, std::int32_t /*physicalHeight*/,
                           std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
                           std::int32_t transform)
{
    auto* shown = static_cast<Shown*>(data);
    if (shown->xdg == nullptr) {
        shown->x = x;
        shown->y = y;
    }
    shown->transform = transform;
}

static void OutputMode(void* data, wl_output* /*output*/, std::uint32_t flags, std::int32_t width,
                       std::int32_t height, std::int32_t refresh)
{
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
        return;
    auto* shown = static_cast<Shown*>(data);
    shown->width = width;
    shown->height = height;
    shown->refresh = refresh;
}

static void OutputScale(void* data, wl_output* /*output*/, std::int32_t factor)
{
    static_cast<Shown*>(data)->scale = factor;
}

static void OutputName(void* data, wl_output* /*output*/, const char* name)
{
    static_cast<Shown*>(data)->name = name;
}

static const wl_output_listener kOutputListener = {
    .geometry = OutputGeometry,
    .mode = OutputMode,
    .done = Ignore<wl_output>,
    .scale = OutputScale,
    .name = OutputName,
    .description = Ignore<wl_output, const char*>,
};

static void XdgPosition(void* data, zxdg_output_v1* /*xdg*/, std::int32_t x, std::int32_t y)
{
    static_cast<Shown*>(data)->x = x;
    static_cast<Shown*>(data)->y = y;
}

static void XdgSize(void* data, zxdg_output_v1* /*xdg*/, std::int32_t width,
                    std::int32_t /*height*/)
{
    static_cast<Shown*>(data)->logicalWidth = width;
}

// wl_output names itself from version 4 on; before, only its xdg_output does.
static void XdgName(void* data, zxdg_output_v1* /*xdg*/, const char* name)
{
    auto* shown = static_cast<Shown*>(data);
    if (shown->name.empty())
        shown->name = name;
}

// Its done is deprecated from version 3 on, for wl_output's, yet a compositor
// may still send it.
static const zxdg_output_v1_listener kXdgListener = {
    .logical_position = XdgPosition,
    .logical_size = XdgSize,
    .done = Ignore<zxdg_output_v1>,
    .name = XdgName,
    .description = Ignore<zxdg_output_v1, const char*>,
};

static void AddShown(WlrState* state, wl_output* output)
{
    auto shown = std::make_unique<Shown>();
    shown->output.reset(output);
    wl_output_add_listener(shown->output.get(), &kOutputListener, shown.get());
    if (state->xdgManager != nullptr) {
        shown->xdg.reset(
            zxdg_output_manager_v1_get_xdg_output(state->xdgManager.get(), shown->output.get()));
        if (shown->xdg != nullptr)
            zxdg_output_v1_add_listener(shown->xdg.get(), &kXdgListener, shown.get());
    }
    state->shown.push_back(std::move(shown));
}

static bool AnyHeadDisabled(const WlrState& state)
{
    return std::any_of(state.heads.begin(), state.heads.end(),
                       [](const auto& head) { return !head->gone && !head->enabled; });
}

// More heads, or modes of a head, than the desktop's bound: let go unread.
static bool IsTooLarge(const WlrState& state)
{
    return state.tooManyHeads || std::any_of(state.heads.begin(), state.heads.end(),
                                             [](const auto& head) { return head->tooManyModes; });
}

// Every wl_output, with its xdg_output where the compositor offers them.
static void BindShown(const WaylandSession& session, WlrState* state)
{
    state->xdgManager.reset(BindFirst<zxdg_output_manager_v1>(
        session, zxdg_output_manager_v1_interface, kXdgManagerVersion));
    for (const WaylandGlobal& global : session.globals)
        if (wl_output* output =
                Bind<wl_output>(session, global, wl_output_interface, kOutputVersion))
            AddShown(state, output);
}

// The heads first; what the compositor shows where a head is reported
// disabled, since it may still be shown, and only its wl_output tells. sway
// 1.7 reports its headless heads so, and offers the manager at version 2
// (sway 1.10 and 1.12: 4): below version 3 the wl_outputs are bound before
// the manager, so that their events come before its done, in the same round
// trip. Elsewhere they are bound only where a head is reported disabled, at
// the cost of one round trip more.
static bool ReadHeads(const WaylandSession& session, WlrState* state)
{
    // Gone on a second try when the compositor withdrew it meanwhile.
    const WaylandGlobal* manager = FindGlobal(session, zwlr_output_manager_v1_interface);
    if (manager == nullptr)
        return false;
    const bool shownFirst = manager->version < kManagerBindingOutputsAfter;
    if (shownFirst)
        BindShown(session, state);
    state->manager.reset(Bind<zwlr_output_manager_v1>(
        session, *manager, zwlr_output_manager_v1_interface, kManagerVersion));
    if (state->manager == nullptr)
        return false;
    zwlr_output_manager_v1_add_listener(state->manager.get(), &kManagerListener, state);
    // The manager's done ends its first account of the heads: no sync is needed
    // behind the bind to know it is all there, nor what was bound before it.
    if (!DispatchUntil(session.display.get(), &state->done, session.deadline) || IsTooLarge(*state))
        return false;
    if (shownFirst || !AnyHeadDisabled(*state))
        return true;
    BindShown(session, state);
    return RoundTrip(session.display.get(), session.deadline);
}

static const Shown* ShownByName(const WlrState& state, const std::string& name)
{
    if (name.empty())
        return nullptr;
    const auto found = std::find_if(state.shown.begin(), state.shown.end(),
                                    [&name](const auto& shown) { return shown->name == name; });
    return found != state.shown.end() ? found->get() : nullptr;
}

static bool IsSized(const WlrMode& mode)
{
    return mode.width > 0 && mode.height > 0;
}

// A head lists modes of its own when a sized mode is marked preferred, when a
// sized mode is listed besides the current one, or when it reports a physical
// size. Otherwise it lists nothing: virtual and headless heads send no sized
// mode at all, or only the custom mode they show, echoed back.
static bool ListsOwnModes(const Listed& listed)
{
    bool sized = false;
    for (const WlrMode* mode : listed.modes) {
        if (!IsSized(*mode))
            continue;
        if (mode->preferred || mode->proxy.get() != listed.head->current)
            return true;
        sized = true;
    }
    return sized && listed.head->physicalWidth > 0 && listed.head->physicalHeight > 0;
}

static bool ShowsSizedMode(const Listed& listed)
{
    return std::any_of(listed.modes.begin(), listed.modes.end(), [&listed](const WlrMode* mode) {
        return mode->proxy.get() == listed.head->current && IsSized(*mode);
    });
}

static DesktopMode ToDesktopMode(std::int32_t width, std::int32_t height, std::int32_t refresh)
{
    DesktopMode mode;
    mode.width = NonNegative(width);
    mode.height = NonNegative(height);
    mode.millihertz = NonNegative(refresh);
    return mode;
}

static void ReadListedModes(const Listed& listed, DesktopOutput* output)
{
    for (std::size_t i = 0; i < listed.modes.size(); ++i) {
        const WlrMode& mode = *listed.modes[i];
        output->modes.push_back(ToDesktopMode(mode.width, mode.height, mode.refresh));
        output->modes.back().preferred = mode.preferred;
        if (mode.proxy.get() == listed.head->current)
            output->current = i;
    }
}

// wlroots truncates the xdg_output's width (the mode's over the scale), so the
// width bounds the scale without fixing it: the largest scale the protocol
// carries (a multiple of 1/256) that gives the width back. The plan sends that
// scale, so the compositor lays the outputs out as planned.
static double ScaleOfLayoutWidth(std::int32_t across, std::int32_t logicalWidth)
{
    const std::int64_t steps = std::int64_t{across} * 256 / logicalWidth; // rounded down
    return static_cast<double>(steps) / 256;
}

// Its state as the wl_output shows it: its current mode as the one sized entry.
static void ReadShownState(const Shown& shown, DesktopOutput* output)
{
    output->x = shown.x;
    output->y = shown.y;
    output->quarterTurns = QuarterTurnsOf(static_cast<std::uint32_t>(shown.transform));
    const std::int32_t across = output->quarterTurns % 2 == 0 ? shown.width : shown.height;
    output->scale = shown.logicalWidth > 0 ? ScaleOfLayoutWidth(across, shown.logicalWidth)
                                           : static_cast<double>(shown.scale);
}

static DesktopOutput ReadOutput(const Listed& listed)
{
    const WlrHead& head = *listed.head;
    DesktopOutput output;
    output.name = head.name;
    output.customModes = !ListsOwnModes(listed);
    // A head that echoes its custom mode shows that one; one without a sized
    // mode shows what its wl_output does.
    if (!output.customModes || ShowsSizedMode(listed))
        ReadListedModes(listed, &output);
    else if (listed.output != nullptr) {
        output.modes.push_back(
            ToDesktopMode(listed.output->width, listed.output->height, listed.output->refresh));
        output.current = 0;
    }
    if (head.enabled) {
        output.x = head.x;
        output.y = head.y;
        output.quarterTurns = QuarterTurnsOf(static_cast<std::uint32_t>(head.transform));
        output.scale = head.scale;
    } else if (listed.output != nullptr) {
        ReadShownState(*listed.output, &output);
    }
    output.lit = listed.shown && output.current.has_value();
    return output;
}

static std::vector<Listed> ListHeads(const WlrState& state)
{
    std::vector<Listed> listed;
    for (const auto& head : state.heads) {
        if (head->gone)
            continue;
        const Shown* output = ShownByName(state, head->name);
        Listed entry{head.get(), head->enabled || output != nullptr, output, {}};
        for (const auto& mode : head->modes)
            if (!mode->finished)
                entry.modes.push_back(mode.get());
        listed.push_back(entry);
    }
    return listed;
}

static Desktop ReadDesktop(const std::vector<Listed>& listed)
{
    Desktop desktop;
    desktop.rule = TargetRule::TopLeft;
    desktop.rounding = LayoutRounding::Down; // wlr_output_effective_resolution
    desktop.scaleStep = kFixedScaleStep;
    for (const Listed& head : listed)
        desktop.outputs.push_back(ReadOutput(head));
    return desktop;
}

static zwlr_output_mode_v1* LiveCurrentMode(const Listed& listed)
{
    const auto found =
        std::find_if(listed.modes.begin(), listed.modes.end(), [&listed](const WlrMode* mode) {
            return mode->proxy.get() == listed.head->current;
        });
    return found != listed.modes.end() ? (*found)->proxy.get() : nullptr;
}

static void SetMode(zwlr_output_configuration_head_v1* configured, const Listed& listed,
                    const OutputPlan& plan)
{
    zwlr_output_mode_v1* const current = LiveCurrentMode(listed);
    if (plan.modeChanges && !plan.modeIndex) {
        zwlr_output_configuration_head_v1_set_custom_mode(
            configured, static_cast<std::int32_t>(plan.mode.width),
            static_cast<std::int32_t>(plan.mode.height),
            static_cast<std::int32_t>(plan.mode.millihertz));
    } else if (plan.modeChanges) {
        zwlr_output_configuration_head_v1_set_mode(configured,
                                                   listed.modes[*plan.modeIndex]->proxy.get());
    } else if (current != nullptr) {
        zwlr_output_configuration_head_v1_set_mode(configured, current);
    } else if (!listed.modes.empty()) {
        // Shown but reported without a current mode: its stand-in keeps its size.
        zwlr_output_configuration_head_v1_set_mode(configured, listed.modes.front()->proxy.get());
    }
}

static void ConfigureHead(zwlr_output_configuration_v1* configuration, const Listed& listed,
                          const DesktopOutput& output, const OutputPlan& plan)
{
    // Never switch off a head that is shown, whatever it reports.
    if (!listed.shown) {
        zwlr_output_configuration_v1_disable_head(configuration, listed.head->proxy.get());
        return;
    }
    // Let go on our side alone, once its settings are sent.
    const Proxy<zwlr_output_configuration_head_v1, zwlr_output_configuration_head_v1_destroy> head(
        zwlr_output_configuration_v1_enable_head(configuration, listed.head->proxy.get()));
    zwlr_output_configuration_head_v1* const configured = head.get();
    SetMode(configured, listed, plan);
    zwlr_output_configuration_head_v1_set_position(configured, output.lit ? plan.x : output.x,
                                                   output.lit ? plan.y : output.y);
    const std::int32_t transform = listed.head->enabled || listed.output == nullptr
                                       ? listed.head->transform
                                       : listed.output->transform;
    zwlr_output_configuration_head_v1_set_transform(configured, transform);
    zwlr_output_configuration_head_v1_set_scale(
        configured, wl_fixed_from_double(output.lit ? plan.scale : output.scale));
}

static void ConfigurationSucceeded(void* data, zwlr_output_configuration_v1* /*configuration*/)
{
    Answered(data, Verdict::Applied);
}

static void ConfigurationFailed(void* data, zwlr_output_configuration_v1* /*configuration*/)
{
    Answered(data, Verdict::Failed);
}

static void ConfigurationCancelled(void* data, zwlr_output_configuration_v1* /*configuration*/)
{
    Answered(data, Verdict::Cancelled);
}

static const zwlr_output_configuration_v1_listener kConfigurationListener = {
    .succeeded = ConfigurationSucceeded,
    .failed = ConfigurationFailed,
    .cancelled = ConfigurationCancelled,
};

namespace
{

// One reading of the heads and the desktop they make. The shown outputs stay
// bound while it lives: where heads are reported disabled (sway 1.7's
// headless ones), their wl_outputs tell what a change made of them.
struct Reading {
    const WaylandSession* session = nullptr;
    WlrState state;
    std::vector<Listed> listed;
    Desktop desktop;
    bool atBound = false; // not read: a head or a mode past the desktop's bound
};

} // namespace

// The desktop listed anew from what the heads were told so far.
static bool Derive(Reading* reading)
{
    reading->atBound = IsTooLarge(reading->state);
    if (reading->atBound)
        return false;
    reading->listed = ListHeads(reading->state);
    reading->desktop = ReadDesktop(reading->listed);
    return true;
}

static bool Read(const WaylandSession& session, Reading* reading)
{
    const bool read = ReadHeads(session, &reading->state);
    reading->atBound = IsTooLarge(reading->state);
    return read && Derive(reading);
}

// The answer is awaited until `until`; Lost when none came by then.
static Verdict Apply(const WaylandSession& session, const Reading& reading, const DesktopPlan& plan,
                     Deadline until)
{
    const WlrState& state = reading.state;
    const std::vector<Listed>& listed = reading.listed;
    const Desktop& desktop = reading.desktop;
    Answer answer; // before the configuration that points at it
    // Destroyed once its answer came, or none by `until`.
    const Proxy<zwlr_output_configuration_v1, zwlr_output_configuration_v1_destroy> configuration(
        zwlr_output_manager_v1_create_configuration(state.manager.get(), state.serial));
    if (configuration == nullptr)
        return Verdict::Failed;
    zwlr_output_configuration_v1_add_listener(configuration.get(), &kConfigurationListener,
                                              &answer);
    for (std::size_t i = 0; i < listed.size(); ++i)
        ConfigureHead(configuration.get(), listed[i], desktop.outputs[i], plan.outputs[i]);
    zwlr_output_configuration_v1_apply(configuration.get());
    DispatchUntil(session.display.get(), &answer.given, until);
    return answer.verdict;
}

// The configuration may change between the reading and the answer: then the
// compositor cancels ours, and it is read and planned once more.
Outcome ChangeOnWlroots(const WaylandSession& session, const DEVMODEA& request)
{
    return TryTwice([&] {
        return ChangeOnWayland<Reading>(session, kCompositorWords, request, Read, Derive, Apply);
    });
}
