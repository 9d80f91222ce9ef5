// The Windows call on KDE Plasma's compositor (KWin) through its own output
// device and output management protocols: the devices read into the desktop
// core's description, in the compositor's output order where it tells it, and
// the core's plan applied in one configuration; a mode made to measure is
// first added to its device's custom modes, in one of its own.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wayland-client.h>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/mode.h"
#include "platform/protocol_numbers.h"
#include "platform/wayland/session.h"

namespace
{

// The versions whose events the listeners below take. A device global names
// itself from version 2 on, which the output order needs. KWin 6.7 announces
// its devices through the registry alone, which refuses a version below 21;
// the devices it makes have its version. Custom modes come with management 18.
constexpr std::uint32_t kDeviceVersion = 2;
constexpr std::uint32_t kRegistryVersion = 21;
constexpr std::uint32_t kManagementVersion = 18;
constexpr std::uint32_t kOrderVersion = 1;

// A device the registry made is released; older ones, their modes, the
// registry and the management have no destroy request: let go on our side.
void ReleaseDevice(kde_output_device_v2* device)
{
    if (kde_output_device_v2_get_version(device) >= KDE_OUTPUT_DEVICE_V2_RELEASE_SINCE_VERSION)
        kde_output_device_v2_release(device);
    else
        kde_output_device_v2_destroy(device);
}

using ModeProxy = Proxy<kde_output_device_mode_v2, kde_output_device_mode_v2_destroy>;

struct KdeMode {
    ModeProxy proxy;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t refresh = 0; // millihertz
    bool preferred = false;
    bool removed = false;
    std::uint32_t flags = 0; // custom, reduced blanking
};

// Its modes are declared after it, so they go first.
struct KdeDevice {
    Proxy<kde_output_device_v2, ReleaseDevice> proxy;
    std::string name;
    std::vector<std::unique_ptr<KdeMode>> modes;
    kde_output_device_mode_v2* current = nullptr; // one of modes, not owned
    bool enabled = false;
    bool done = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t transform = 0;
    double scale = 1;
    bool tooManyModes = false; // past kMostModes, which are let go unread
    std::uint32_t capabilities = 0;
    std::int32_t physicalWidth = 0; // millimetres; -1 or 0: none
    std::int32_t physicalHeight = 0;
    bool edid = false;
    bool gone = false; // unplugged while read
};

// Let go in the reverse of this order: the devices, the registry, the output
// order, then the management. The listeners of the order and the registry
// point at it: it stays put.
struct KdeState {
    Proxy<kde_output_management_v2, kde_output_management_v2_destroy> management;
    Proxy<kde_output_order_v1, kde_output_order_v1_destroy> order;
    Proxy<kde_output_device_registry_v2, kde_output_device_registry_v2_destroy> registry;
    std::vector<std::unique_ptr<KdeDevice>> devices; // in the order announced
    std::vector<std::string> names;                  // the compositor's output order
    bool orderDone = false;
    bool tooManyDevices = false; // past kMostOutputs: not bound
};

// A device as the desktop lists it, with the modes its desktop modes stand for.
struct Listed {
    const KdeDevice* device;
    std::vector<const KdeMode*> modes;
    bool customModes = false; // takes a mode of any size through the management
};

} // namespace

static void ModeSize(void* data, kde_output_device_mode_v2* /*mode*/, std::int32_t width,
                     std::int32_t height)
{
    static_cast<KdeMode*>(data)->width = width;
    static_cast<KdeMode*>(data)->height = height;
}

static void ModeRefresh(void* data, kde_output_device_mode_v2* /*mode*/, std::int32_t refresh)
{
    static_cast<KdeMode*>(data)->refresh = refresh;
}

static void ModePreferred(void* data, kde_output_device_mode_v2* /*mode*/)
{
    static_cast<KdeMode*>(data)->preferred = true;
}

static void ModeRemoved(void* data, kde_output_device_mode_v2* /*mode*/)
{
    static_cast<KdeMode*>(data)->removed = true;
}

static void ModeFlags(void* data, kde_output_device_mode_v2* /*mode*/, std::uint32_t flags)
{
    static_cast<KdeMode*>(data)->flags = flags;
}

// Every event up to the version a device is bound at is named; the later
// ones (cvt) are never sent to us, and stay null.
static const kde_output_device_mode_v2_listener kModeListener = {
    .size = ModeSize,
    .refresh = ModeRefresh,
    .preferred = ModePreferred,
    .removed = ModeRemoved,
    .flags = ModeFlags,
};

static void DeviceGeometry(void* data, kde_output_device_v2* /*device*/, std::int32_t x,
                           std::int32_t y, std::int32_t physicalWidth, std::int32_t physicalHeight,
                           std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
                           std::int32_t transform)
{
    auto* device = static_cast<KdeDevice*>(data);
    device->x = x;
    device->y = y;
    device->physicalWidth = physicalWidth;
    device->physicalHeight = physicalHeight;
    device->transform = transform;
}

static void DeviceCurrentMode(void* data, kde_output_device_v2* /*device*/,
                              kde_output_device_mode_v2* mode)
{
    static_cast<KdeDevice*>(data)->current = mode;
}

static void DeviceMode(void* data, kde_output_device_v2* /*device*/,
                       kde_output_device_mode_v2* proxy)
{
    auto* device = static_cast<KdeDevice*>(data);
    ModeProxy owned(proxy);
    if (device->modes.size() == kMostModes) {
        device->tooManyModes = true;
        return;
    }
    auto mode = std::make_unique<KdeMode>();
    mode->proxy = std::move(owned);
    kde_output_device_mode_v2_add_listener(proxy, &kModeListener, mode.get());
    device->modes.push_back(std::move(mode));
}

static void DeviceDone(void* data, kde_output_device_v2* /*device*/)
{
    static_cast<KdeDevice*>(data)->done = true;
}

static void DeviceScale(void* data, kde_output_device_v2* /*device*/, wl_fixed_t factor)
{
    static_cast<KdeDevice*>(data)->scale = wl_fixed_to_double(factor);
}

static void DeviceEdid(void* data, kde_output_device_v2* /*device*/, const char* raw)
{
    static_cast<KdeDevice*>(data)->edid = raw != nullptr && raw[0] != '\0';
}

static void DeviceEnabled(void* data, kde_output_device_v2* /*device*/, std::int32_t enabled)
{
    static_cast<KdeDevice*>(data)->enabled = enabled != 0;
}

static void DeviceCapabilities(void* data, kde_output_device_v2* /*device*/,
                               std::uint32_t capabilities)
{
    static_cast<KdeDevice*>(data)->capabilities = capabilities;
}

static void DeviceName(void* data, kde_output_device_v2* /*device*/, const char* name)
{
    static_cast<KdeDevice*>(data)->name = name;
}

static void DeviceRemoved(void* data, kde_output_device_v2* /*device*/)
{
    static_cast<KdeDevice*>(data)->gone = true;
}

// Every event up to kRegistryVersion, the most a device is bound at, is
// named: a device the registry makes has the registry's version. The later
// ones are never sent to us, and stay null.
static const kde_output_device_v2_listener kDeviceListener = {
    .geometry = DeviceGeometry,
    .current_mode = DeviceCurrentMode,
    .mode = DeviceMode,
    .done = DeviceDone,
    .scale = DeviceScale,
    .edid = DeviceEdid,
    .enabled = DeviceEnabled,
    .uuid = Ignore<kde_output_device_v2, const char*>,
    .serial_number = Ignore<kde_output_device_v2, const char*>,
    .eisa_id = Ignore<kde_output_device_v2, const char*>,
    .capabilities = DeviceCapabilities,
    .overscan = Ignore<kde_output_device_v2, std::uint32_t>,
    .vrr_policy = Ignore<kde_output_device_v2, std::uint32_t>,
    .rgb_range = Ignore<kde_output_device_v2, std::uint32_t>,
    .name = DeviceName,
    .high_dynamic_range = Ignore<kde_output_device_v2, std::uint32_t>,
    .sdr_brightness = Ignore<kde_output_device_v2, std::uint32_t>,
    .wide_color_gamut = Ignore<kde_output_device_v2, std::uint32_t>,
    .auto_rotate_policy = Ignore<kde_output_device_v2, std::uint32_t>,
    .icc_profile_path = Ignore<kde_output_device_v2, const char*>,
    .brightness_metadata =
        Ignore<kde_output_device_v2, std::uint32_t, std::uint32_t, std::uint32_t>,
    .brightness_overrides = Ignore<kde_output_device_v2, std::int32_t, std::int32_t, std::int32_t>,
    .sdr_gamut_wideness = Ignore<kde_output_device_v2, std::uint32_t>,
    .color_profile_source = Ignore<kde_output_device_v2, std::uint32_t>,
    .brightness = Ignore<kde_output_device_v2, std::uint32_t>,
    .color_power_tradeoff = Ignore<kde_output_device_v2, std::uint32_t>,
    .dimming = Ignore<kde_output_device_v2, std::uint32_t>,
    .replication_source = Ignore<kde_output_device_v2, const char*>,
    .ddc_ci_allowed = Ignore<kde_output_device_v2, std::uint32_t>,
    .max_bits_per_color = Ignore<kde_output_device_v2, std::uint32_t>,
    .max_bits_per_color_range = Ignore<kde_output_device_v2, std::uint32_t, std::uint32_t>,
    .automatic_max_bits_per_color_limit = Ignore<kde_output_device_v2, std::uint32_t>,
    .edr_policy = Ignore<kde_output_device_v2, std::uint32_t>,
    .sharpness = Ignore<kde_output_device_v2, std::uint32_t>,
    .priority = Ignore<kde_output_device_v2, std::uint32_t>,
    .auto_brightness = Ignore<kde_output_device_v2, std::uint32_t>,
    .removed = DeviceRemoved,
};

static void OrderOutput(void* data, kde_output_order_v1* /*order*/, const char* name)
{
    auto* state = static_cast<KdeState*>(data);
    if (state->orderDone) { // a new order replaces the one told before
        state->names.clear();
        state->orderDone = false;
    }
    state->names.emplace_back(name);
}

static void OrderDone(void* data, kde_output_order_v1* /*order*/)
{
    static_cast<KdeState*>(data)->orderDone = true;
}

static const kde_output_order_v1_listener kOrderListener = {
    .output = OrderOutput,
    .done = OrderDone,
};

// A device bound or announced: owned at once, read up to the desktop's bound.
static void AddDevice(KdeState* state, kde_output_device_v2* proxy)
{
    auto device = std::make_unique<KdeDevice>();
    device->proxy.reset(proxy);
    if (proxy == nullptr)
        return;
    if (state->devices.size() == kMostOutputs) {
        state->tooManyDevices = true;
        return;
    }
    kde_output_device_v2_add_listener(proxy, &kDeviceListener, device.get());
    state->devices.push_back(std::move(device));
}

static void RegistryOutput(void* data, kde_output_device_registry_v2* /*registry*/,
                           kde_output_device_v2* device)
{
    AddDevice(static_cast<KdeState*>(data), device);
}

static const kde_output_device_registry_v2_listener kRegistryListener = {
    .finished = Ignore<kde_output_device_registry_v2>,
    .output = RegistryOutput,
};

// Through the registry where it is offered at a version we may bind, else
// through a global for each device (KWin 6.6 and earlier).
static void FindDevices(const WaylandSession& session, KdeState* state)
{
    const WaylandGlobal* registry = FindGlobal(session, kde_output_device_registry_v2_interface);
    if (registry != nullptr && registry->version >= kRegistryVersion) {
        state->registry.reset(Bind<kde_output_device_registry_v2>(
            session, *registry, kde_output_device_registry_v2_interface, kRegistryVersion));
        if (state->registry != nullptr)
            kde_output_device_registry_v2_add_listener(state->registry.get(), &kRegistryListener,
                                                       state);
        return;
    }
    for (const WaylandGlobal& global : session.globals)
        if (auto* device = Bind<kde_output_device_v2>(
                session, global, kde_output_device_v2_interface, kDeviceVersion))
            AddDevice(state, device);
}

static bool IsRead(const KdeState& state)
{
    const bool devicesDone =
        std::all_of(state.devices.begin(), state.devices.end(),
                    [](const auto& device) { return device->done || device->gone; });
    return devicesDone && (state.order == nullptr || state.orderDone);
}

// More devices, or modes of a device, than the desktop's bound: let go unread.
static bool IsTooLarge(const KdeState& state)
{
    return state.tooManyDevices ||
           std::any_of(state.devices.begin(), state.devices.end(),
                       [](const auto& device) { return device->tooManyModes; });
}

static bool ReadDevices(const WaylandSession& session, KdeState* state)
{
    // A second connection may no longer find it.
    state->management.reset(BindFirst<kde_output_management_v2>(
        session, kde_output_management_v2_interface, kManagementVersion));
    if (state->management == nullptr)
        return false;
    state->order.reset(
        BindFirst<kde_output_order_v1>(session, kde_output_order_v1_interface, kOrderVersion));
    if (state->order != nullptr)
        kde_output_order_v1_add_listener(state->order.get(), &kOrderListener, state);
    FindDevices(session, state);
    do {
        if (!RoundTrip(session.display.get(), session.deadline))
            return false;
    } while (!IsRead(*state));
    return !IsTooLarge(*state);
}

// The devices in the compositor's output order, those it leaves out after.
static std::vector<const KdeDevice*> InOutputOrder(const KdeState& state)
{
    std::vector<const KdeDevice*> ordered;
    std::vector<bool> taken(state.devices.size(), false);
    for (const std::string& name : state.names)
        for (std::size_t i = 0; i < state.devices.size(); ++i)
            if (!taken[i] && state.devices[i]->name == name) {
                ordered.push_back(state.devices[i].get());
                taken[i] = true;
            }
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        if (!taken[i])
            ordered.push_back(state.devices[i].get());
    return ordered;
}

static bool IsCustom(const KdeMode& mode)
{
    return (mode.flags & KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_CUSTOM) != 0;
}

// A device takes custom modes through a management that sends them, and only
// where it looks virtual: among its own modes (not custom) only the one it
// started with, no physical size, no EDID. A real monitor (an EDID, a
// physical size, or several modes of its own) shows only what it lists.
static bool TakesCustomModes(const KdeState& state, const Listed& listed)
{
    const KdeDevice& device = *listed.device;
    const bool sends = kde_output_management_v2_get_version(state.management.get()) >=
                       KDE_OUTPUT_CONFIGURATION_V2_SET_CUSTOM_MODES_SINCE_VERSION;
    const bool capable = (device.capabilities & KDE_OUTPUT_DEVICE_V2_CAPABILITY_CUSTOM_MODES) != 0;
    const auto own = std::count_if(listed.modes.begin(), listed.modes.end(),
                                   [](const KdeMode* mode) { return !IsCustom(*mode); });
    const bool sized = device.physicalWidth > 0 || device.physicalHeight > 0;
    return sends && capable && own <= 1 && !sized && !device.edid;
}

static std::vector<Listed> ListDevices(const KdeState& state)
{
    std::vector<Listed> listed;
    for (const KdeDevice* device : InOutputOrder(state)) {
        if (device->gone)
            continue;
        Listed entry{device, {}};
        for (const auto& mode : device->modes)
            if (!mode->removed)
                entry.modes.push_back(mode.get());
        entry.customModes = TakesCustomModes(state, entry);
        listed.push_back(entry);
    }
    return listed;
}

static DesktopOutput ReadOutput(const Listed& listed)
{
    const KdeDevice& device = *listed.device;
    DesktopOutput output;
    output.name = device.name;
    for (std::size_t i = 0; i < listed.modes.size(); ++i) {
        const KdeMode& mode = *listed.modes[i];
        DesktopMode desktopMode;
        desktopMode.width = NonNegative(mode.width);
        desktopMode.height = NonNegative(mode.height);
        desktopMode.millihertz = NonNegative(mode.refresh);
        desktopMode.preferred = mode.preferred;
        output.modes.push_back(desktopMode);
        if (mode.proxy.get() == device.current)
            output.current = i;
    }
    output.lit = device.enabled && output.current.has_value();
    output.customModes = listed.customModes;
    output.x = device.x;
    output.y = device.y;
    output.quarterTurns = QuarterTurnsOf(static_cast<std::uint32_t>(device.transform));
    output.scale = device.scale;
    return output;
}

// With an output order, its first output is the one Windows would call primary.
static Desktop ReadDesktop(const KdeState& state, const std::vector<Listed>& listed)
{
    Desktop desktop;
    desktop.rule = state.order != nullptr ? TargetRule::Primary : TargetRule::TopLeft;
    desktop.rounding = LayoutRounding::Nearest; // KWin's QSize over its scale, rounded
    desktop.scaleStep = kFixedScaleStep;
    for (const Listed& device : listed)
        desktop.outputs.push_back(ReadOutput(device));
    if (state.order != nullptr && !desktop.outputs.empty() && !state.names.empty() &&
        desktop.outputs.front().name == state.names.front())
        desktop.outputs.front().primary = true;
    return desktop;
}

static void ConfigurationApplied(void* data, kde_output_configuration_v2* /*configuration*/)
{
    Answered(data, Verdict::Applied);
}

static void ConfigurationFailed(void* data, kde_output_configuration_v2* /*configuration*/)
{
    Answered(data, Verdict::Failed);
}

// KWin says why before it fails; the cause names the refusal alone.
static const kde_output_configuration_v2_listener kConfigurationListener = {
    .applied = ConfigurationApplied,
    .failed = ConfigurationFailed,
    .failure_reason = Ignore<kde_output_configuration_v2, const char*>,
};

// A new custom mode re-creates its device's modes: each is looked for again.
static const KdeMode* LiveMode(const KdeDevice& device, const KdeMode& wanted)
{
    if (!wanted.removed)
        return &wanted;
    const auto found =
        std::find_if(device.modes.begin(), device.modes.end(), [&wanted](const auto& mode) {
            return !mode->removed && mode->width == wanted.width && mode->height == wanted.height &&
                   mode->refresh == wanted.refresh && mode->flags == wanted.flags;
        });
    return found != device.modes.end() ? found->get() : nullptr;
}

// The custom mode made for a plan: of its size, at a rate the rule takes for
// the one asked (KWin lists 75000 mHz as 74900).
static const KdeMode* MadeMode(const KdeDevice& device, const DesktopMode& asked)
{
    std::vector<const KdeMode*> made;
    DesktopOutput output;
    for (const auto& mode : device.modes)
        if (!mode->removed && IsCustom(*mode)) {
            made.push_back(mode.get());
            DesktopMode listed;
            listed.width = NonNegative(mode->width);
            listed.height = NonNegative(mode->height);
            listed.millihertz = NonNegative(mode->refresh);
            output.modes.push_back(listed);
        }
    const std::optional<std::size_t> chosen =
        ChooseMode(output, asked.width, asked.height, RoundedHertz(asked));
    return chosen ? made[*chosen] : nullptr;
}

// The mode object a changing output is to show, or null when there is none.
static const KdeMode* PlannedMode(const Listed& listed, const OutputPlan& plan)
{
    return plan.modeIndex ? LiveMode(*listed.device, *listed.modes[*plan.modeIndex])
                          : MadeMode(*listed.device, plan.mode);
}

static bool IsMadeToMeasure(const DesktopOutput& output, const OutputPlan& plan)
{
    return output.lit && plan.modeChanges && !plan.modeIndex;
}

static void Configure(kde_output_configuration_v2* configuration, const Listed& listed,
                      const DesktopOutput& output, const OutputPlan& plan)
{
    if (!output.lit)
        return;
    kde_output_device_v2* device = listed.device->proxy.get();
    if (plan.modeChanges)
        kde_output_configuration_v2_mode(configuration, device,
                                         PlannedMode(listed, plan)->proxy.get());
    // Every position, so the compositor checks the whole layout it is given.
    kde_output_configuration_v2_position(configuration, device, plan.x, plan.y);
    if (plan.scale != output.scale)
        kde_output_configuration_v2_scale(configuration, device, wl_fixed_from_double(plan.scale));
}

namespace
{

// One reading of the devices and the desktop they make.
struct Reading {
    const WaylandSession* session = nullptr;
    KdeState state;
    std::vector<Listed> listed;
    Desktop desktop;
    bool atBound = false; // not read: a device or a mode past the desktop's bound
};

} // namespace

// The desktop listed anew from what the devices were told so far.
static bool Derive(Reading* reading)
{
    reading->atBound = IsTooLarge(reading->state);
    if (reading->atBound)
        return false;
    reading->listed = ListDevices(reading->state);
    reading->desktop = ReadDesktop(reading->state, reading->listed);
    return true;
}

static bool Read(const WaylandSession& session, Reading* reading)
{
    const bool read = ReadDevices(session, &reading->state);
    reading->atBound = IsTooLarge(reading->state);
    return read && Derive(reading);
}

using ModeList = Proxy<kde_mode_list_v2, kde_mode_list_v2_destroy>;

static void AddMode(kde_mode_list_v2* list, std::uint32_t width, std::uint32_t height,
                    std::uint32_t millihertz, bool reducedBlanking)
{
    kde_mode_list_v2_set_resolution(list, width, height);
    kde_mode_list_v2_set_refresh_rate(list, millihertz);
    kde_mode_list_v2_set_reduced_blanking(list, reducedBlanking ? 1 : 0);
    kde_mode_list_v2_add_mode(list);
}

// set_custom_modes replaces the device's whole list, and KWin makes its own
// timings for every rate it is sent: a listed rate sent back comes out lower
// (74900 mHz as 74671), and the rate first asked can't be read. We keep the
// user's custom modes rather than drop them (KWin saves the list), each sent
// at its rate rounded to the whole hertz: one asked in whole hertz, as this
// command and KDE's settings ask, gets its own timings again (75000 as 74900);
// one asked at a fraction of a hertz moves to the nearest whole one.
static ModeList SetCustomModes(kde_output_configuration_v2* configuration,
                               kde_output_management_v2* management, const Listed& listed,
                               const DesktopMode* added)
{
    ModeList list(kde_output_management_v2_create_mode_list(management));
    for (const KdeMode* mode : listed.modes) {
        if (!IsCustom(*mode))
            continue;
        DesktopMode kept;
        kept.millihertz = NonNegative(mode->refresh);
        AddMode(list.get(), NonNegative(mode->width), NonNegative(mode->height),
                RoundedHertz(kept) * 1000,
                (mode->flags & KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_REDUCED_BLANKING) != 0);
    }
    if (added != nullptr)
        AddMode(list.get(), added->width, added->height, added->millihertz, false);
    kde_output_configuration_v2_set_custom_modes(configuration, listed.device->proxy.get(),
                                                 list.get());
    return list;
}

// The first of a custom switch's two configurations: the new modes added to
// their devices' custom modes (or, adding false, the lists as they were read),
// which re-creates every mode object; awaited until `until`, the devices' new
// state with it.
static Verdict SendCustomModes(const WaylandSession& session, const Reading& reading,
                               const DesktopPlan& plan, bool adding, Deadline until)
{
    kde_output_management_v2* management = reading.state.management.get();
    Answer answer;
    std::vector<ModeList> lists; // kept until the answer
    const Proxy<kde_output_configuration_v2, kde_output_configuration_v2_destroy> configuration(
        kde_output_management_v2_create_configuration(management));
    if (configuration == nullptr)
        return Verdict::Failed;
    kde_output_configuration_v2_add_listener(configuration.get(), &kConfigurationListener, &answer);
    for (std::size_t i = 0; i < reading.listed.size(); ++i)
        if (IsMadeToMeasure(reading.desktop.outputs[i], plan.outputs[i]))
            lists.push_back(SetCustomModes(configuration.get(), management, reading.listed[i],
                                           adding ? &plan.outputs[i].mode : nullptr));
    kde_output_configuration_v2_apply(configuration.get());
    DispatchUntil(session.display.get(), &answer.given, until);
    // The devices' done comes just after the answer.
    if (answer.verdict == Verdict::Applied && !RoundTrip(session.display.get(), until))
        return Verdict::Lost;
    return answer.verdict;
}

// The second configuration of a custom switch, the one of every other: the
// plan's modes, positions and scales.
static Verdict ShowPlan(const WaylandSession& session, const Reading& reading,
                        const DesktopPlan& plan, Deadline until)
{
    const std::vector<Listed>& listed = reading.listed;
    const Desktop& desktop = reading.desktop;
    // A mode the compositor did not make, or took away meanwhile.
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (desktop.outputs[i].lit && plan.outputs[i].modeChanges &&
            PlannedMode(listed[i], plan.outputs[i]) == nullptr)
            return Verdict::Failed;
    Answer answer; // before the configuration that points at it
    // Destroyed once its answer came, or none by `until`.
    const Proxy<kde_output_configuration_v2, kde_output_configuration_v2_destroy> configuration(
        kde_output_management_v2_create_configuration(reading.state.management.get()));
    if (configuration == nullptr)
        return Verdict::Failed;
    kde_output_configuration_v2_add_listener(configuration.get(), &kConfigurationListener, &answer);
    for (std::size_t i = 0; i < listed.size(); ++i)
        Configure(configuration.get(), listed[i], desktop.outputs[i], plan.outputs[i]);
    kde_output_configuration_v2_apply(configuration.get());
    DispatchUntil(session.display.get(), &answer.given, until);
    return answer.verdict;
}

// The answer is awaited until `until`; Lost when none came by then. A mode
// made to measure takes two configurations.
static Verdict Apply(const WaylandSession& session, const Reading& reading, const DesktopPlan& plan,
                     Deadline until)
{
    bool madeToMeasure = false;
    for (std::size_t i = 0; i < reading.listed.size(); ++i)
        madeToMeasure =
            madeToMeasure || IsMadeToMeasure(reading.desktop.outputs[i], plan.outputs[i]);
    if (madeToMeasure) {
        const Verdict added = SendCustomModes(session, reading, plan, true, until);
        if (added != Verdict::Applied)
            return added;
    }
    const Verdict verdict = ShowPlan(session, reading, plan, until);
    // A custom mode that is not shown is taken back: KWin would keep it. It
    // may have made another than asked (1024x768 at 3000 Hz came as 12908 Hz).
    if (madeToMeasure && verdict == Verdict::Failed)
        SendCustomModes(session, reading, plan, false, until);
    return verdict;
}

constexpr PeerWords kKdeWords{"the compositor", "the compositor's answer to the change",
                              "answered applied"};

Outcome ChangeOnKde(const WaylandSession& session, const DEVMODEA& request)
{
    return ChangeOnWayland<Reading>(session, kKdeWords, request, Read, Derive, Apply).outcome;
}
