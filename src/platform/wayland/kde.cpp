// The Windows call on KDE Plasma's compositor (KWin) through its own output
// device and output management protocols: the devices read into the desktop
// core's description, in the compositor's output order where it tells it, and
// the core's plan applied in one configuration.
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
#include "platform/wayland/session.h"

namespace
{

// The versions whose events the listeners below take; a device names itself
// from version 2 on, which the output order needs.
constexpr std::uint32_t kDeviceVersion = 2;
constexpr std::uint32_t kManagementVersion = 1;
constexpr std::uint32_t kOrderVersion = 1;

// Devices, their modes and the management have no destroy request: they are
// let go on our side alone.
using ModeProxy = Proxy<kde_output_device_mode_v2, kde_output_device_mode_v2_destroy>;

struct KdeMode {
    ModeProxy proxy;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t refresh = 0; // millihertz
    bool preferred = false;
    bool removed = false;
};

// Its modes are declared after it, so they go first.
struct KdeDevice {
    Proxy<kde_output_device_v2, kde_output_device_v2_destroy> proxy;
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
};

// Let go in the reverse of this order: the devices, the output order, then
// the management. The order's listener points at it: it stays put.
struct KdeState {
    Proxy<kde_output_management_v2, kde_output_management_v2_destroy> management;
    Proxy<kde_output_order_v1, kde_output_order_v1_destroy> order;
    std::vector<std::unique_ptr<KdeDevice>> devices; // in the order of their globals
    std::vector<std::string> names;                  // the compositor's output order
    bool orderDone = false;
    bool tooManyDevices = false; // past kMostOutputs: not bound
};

// A device as the desktop lists it, with the modes its desktop modes stand for.
struct Listed {
    const KdeDevice* device;
    std::vector<const KdeMode*> modes;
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

static const kde_output_device_mode_v2_listener kModeListener = {ModeSize, ModeRefresh,
                                                                 ModePreferred, ModeRemoved};

static void DeviceGeometry(void* data, kde_output_device_v2* /*device*/, std::int32_t x,
                           std::int32_t y, std::int32_t /*physicalWidth*/,
                           std::int32_t /*physicalHeight*/, std::int32_t /*subpixel*/,
                           const char* /*make*/, const char* /*model*/, std::int32_t transform)
{
    auto* device = static_cast<KdeDevice*>(data);
    device->x = x;
    device->y = y;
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

static void DeviceText(void* /*data*/, kde_output_device_v2* /*device*/, const char* /*text*/)
{
}

static void DeviceEnabled(void* data, kde_output_device_v2* /*device*/, std::int32_t enabled)
{
    static_cast<KdeDevice*>(data)->enabled = enabled != 0;
}

static void DeviceFlags(void* /*data*/, kde_output_device_v2* /*device*/, std::uint32_t /*flags*/)
{
}

static void DeviceName(void* data, kde_output_device_v2* /*device*/, const char* name)
{
    static_cast<KdeDevice*>(data)->name = name;
}

static const kde_output_device_v2_listener kDeviceListener = {
    DeviceGeometry, DeviceCurrentMode, DeviceMode,  DeviceDone,  DeviceScale,
    DeviceText,     DeviceEnabled,     DeviceText,  DeviceText,  DeviceText,
    DeviceFlags,    DeviceFlags,       DeviceFlags, DeviceFlags, DeviceName};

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

static const kde_output_order_v1_listener kOrderListener = {OrderOutput, OrderDone};

static void BindDevice(const WaylandSession& session, const WaylandGlobal& global, KdeState* state)
{
    if (state->devices.size() == kMostOutputs) {
        state->tooManyDevices = true;
        return;
    }
    auto device = std::make_unique<KdeDevice>();
    device->proxy.reset(static_cast<kde_output_device_v2*>(
        BindGlobal(session, global, &kde_output_device_v2_interface, kDeviceVersion)));
    if (device->proxy == nullptr)
        return;
    kde_output_device_v2_add_listener(device->proxy.get(), &kDeviceListener, device.get());
    state->devices.push_back(std::move(device));
}

static bool IsRead(const KdeState& state)
{
    const bool devicesDone = std::all_of(state.devices.begin(), state.devices.end(),
                                         [](const auto& device) { return device->done; });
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
    const WaylandGlobal* management = FindGlobal(session, "kde_output_management_v2");
    if (management == nullptr)
        return false;
    state->management.reset(static_cast<kde_output_management_v2*>(
        BindGlobal(session, *management, &kde_output_management_v2_interface, kManagementVersion)));
    if (state->management == nullptr)
        return false;
    if (const WaylandGlobal* order = FindGlobal(session, "kde_output_order_v1")) {
        state->order.reset(static_cast<kde_output_order_v1*>(
            BindGlobal(session, *order, &kde_output_order_v1_interface, kOrderVersion)));
        if (state->order != nullptr)
            kde_output_order_v1_add_listener(state->order.get(), &kOrderListener, state);
    }
    for (const WaylandGlobal& global : session.globals)
        if (global.interface == "kde_output_device_v2")
            BindDevice(session, global, state);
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

static std::vector<Listed> ListDevices(const KdeState& state)
{
    std::vector<Listed> listed;
    for (const KdeDevice* device : InOutputOrder(state)) {
        Listed entry{device, {}};
        for (const auto& mode : device->modes)
            if (!mode->removed)
                entry.modes.push_back(mode.get());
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
    for (const Listed& device : listed)
        desktop.outputs.push_back(ReadOutput(device));
    if (state.order != nullptr && !desktop.outputs.empty() && !state.names.empty() &&
        desktop.outputs.front().name == state.names.front())
        desktop.outputs.front().primary = true;
    return desktop;
}

static void Applied(void* data, kde_output_configuration_v2* /*configuration*/)
{
    Answered(data, Verdict::Applied);
}

static void Failed(void* data, kde_output_configuration_v2* /*configuration*/)
{
    Answered(data, Verdict::Failed);
}

static const kde_output_configuration_v2_listener kConfigurationListener = {Applied, Failed};

static void Configure(kde_output_configuration_v2* configuration, const Listed& listed,
                      const DesktopOutput& output, const OutputPlan& plan)
{
    if (!output.lit)
        return;
    kde_output_device_v2* device = listed.device->proxy.get();
    if (plan.modeChanges && plan.modeIndex)
        kde_output_configuration_v2_mode(configuration, device,
                                         listed.modes[*plan.modeIndex]->proxy.get());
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

// The answer is awaited until `until`; Lost when none came by then.
static Verdict Apply(const WaylandSession& session, const Reading& reading, const DesktopPlan& plan,
                     Deadline until)
{
    const std::vector<Listed>& listed = reading.listed;
    const Desktop& desktop = reading.desktop;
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

constexpr PeerWords kKdeWords{"the compositor", "the compositor's answer to the change",
                              "answered applied"};

Outcome ChangeOnKde(const WaylandSession& session, const DEVMODEA& request)
{
    return ChangeOnWayland<Reading>(session, kKdeWords, request, Read, Derive, Apply).outcome;
}
