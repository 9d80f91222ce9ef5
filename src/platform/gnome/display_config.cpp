// Messages of org.gnome.Mutter.DisplayConfig read and written with sd-bus. A
// reply is read only through sd-bus, which checks every type and length.
#include "platform/gnome/display_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <sys/vfs.h>

#include "platform/desktop/desktop.h"
#include "platform/gnome/display_config_signatures.h"
#include "platform/runtime_dir.h"

namespace
{

// A property of an a{sv} worth keeping: the key, its one basic type, where
// sd-bus stores it, and where its presence is noted (or null).
struct Property {
    const char* key;
    char type;
    void* value;
    bool* seen;
};

// A call awaiting its reply.
struct Pending {
    Message reply;
};

} // namespace

constexpr const char* BusName = "org.freedesktop.DBus";
constexpr const char* BusPath = "/org/freedesktop/DBus";
constexpr std::uint32_t TemporaryMethod = 1;
// Linux 6.9's pidfs: each process's pidfds share an inode of its own. Before
// it, every pidfd was one anonymous inode.
constexpr unsigned long PidfsMagic = 0x50494446;

// Microseconds left, as sd-bus counts them, or 0 once the deadline has passed.
static std::uint64_t Remaining(Deadline deadline)
{
    return static_cast<std::uint64_t>(MillisecondsLeft(deadline)) * 1000;
}

// sd-bus authenticates with EXTERNAL alone here, which carries no credentials
// over TCP: such a bus never lets us in, and its host name's lookup would
// block past the deadline.
bool NamesTcpBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (const char* entry = address; entry != nullptr && *entry != '\0';) {
        if (std::strncmp(entry, "tcp:", 4) == 0)
            return true;
        entry = std::strchr(entry, ';');
        if (entry != nullptr)
            ++entry;
    }
    return false;
}

// sd-bus finds the session bus through DBUS_SESSION_BUS_ADDRESS or
// XDG_RUNTIME_DIR alone: without either, the bus of the runtime directory the
// Wayland session was found in, under the same owner check.
static bool NeedsRuntimeBus()
{
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
           std::getenv("XDG_RUNTIME_DIR") == nullptr;
}

static Bus ConnectRuntimeBus()
{
    const std::string path = BusSocketPath();
    sd_bus* bus = nullptr;
    if (path.empty() || sd_bus_new(&bus) < 0)
        return nullptr;
    Bus owned(bus);
    if (sd_bus_set_address(bus, ("unix:path=" + path).c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

Bus ConnectSessionBus()
{
    if (NeedsRuntimeBus())
        return ConnectRuntimeBus();
    sd_bus* bus = nullptr;
    return Bus(sd_bus_open_user(&bus) >= 0 ? bus : nullptr);
}

std::string BusSocketPath()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) {
        const std::string runtime = RuntimeDirectory();
        return runtime.empty() ? runtime : runtime + "/bus";
    }
    // The first address, where it is a path: "unix:path=/run/user/1000/bus,guid=...".
    const std::string prefix = "unix:path=";
    const std::string first(address, std::strcspn(address, ";"));
    if (first.rfind(prefix, 0) != 0)
        return std::string();
    return first.substr(prefix.size(), first.find(',') - prefix.size());
}

static int KeepReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    auto* pending = static_cast<Pending*>(userdata);
    pending->reply.reset(sd_bus_message_ref(reply));
    return 1;
}

// Queues the call, its reply to be kept in *pending. The call may leave before
// the bus has authenticated: sd-bus queues it, which spares two round trips.
static bool Send(sd_bus* bus, sd_bus_message* call, Deadline deadline, Pending* pending, Slot* slot)
{
    const std::uint64_t left = Remaining(deadline);
    sd_bus_slot* made = nullptr;
    const bool sent =
        left != 0 && sd_bus_call_async(bus, &made, call, KeepReply, pending, left) >= 0;
    slot->reset(made);
    return sent;
}

// Drives the bus until the reply comes or the deadline passes. The wait is
// ours, as sd-bus would wait 90 seconds for a silent bus to authenticate.
static void Drive(sd_bus* bus, const Pending& pending, Deadline deadline)
{
    while (pending.reply == nullptr) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            break;
        if (processed > 0)
            continue;
        const std::uint64_t left = Remaining(deadline);
        if (left == 0 || sd_bus_wait(bus, left) < 0)
            break;
    }
}

// Sends the call and drives the bus until its reply comes or the deadline
// passes. The reply may be an error. *sent tells whether the call was queued
// at all.
static Message Call(sd_bus* bus, sd_bus_message* call, Deadline deadline, bool* sent = nullptr)
{
    Pending pending;
    // Declared after what its call writes to: let go first, it cancels the call
    // if no reply came, so no late one finds this frame gone.
    Slot slot;
    if (!Send(bus, call, deadline, &pending, &slot))
        return Message();
    if (sent != nullptr)
        *sent = true;
    Drive(bus, pending, deadline);
    return std::move(pending.reply);
}

static Message NewCall(sd_bus* bus, const char* method, const char* service = kDisplayConfigName,
                       const char* path = kDisplayConfigPath)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, service, path, service, method) < 0)
        return Message();
    return Message(call);
}

static bool ReadProperty(sd_bus_message* m, const Property* wanted, std::size_t count)
{
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 ||
        sd_bus_message_peek_type(m, &type, &contents) <= 0)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const Property& p = wanted[i];
        if (std::strcmp(key, p.key) != 0 || contents == nullptr || contents[0] != p.type ||
            contents[1] != '\0')
            continue;
        if (p.seen != nullptr)
            *p.seen = true;
        return sd_bus_message_enter_container(m, 'v', contents) > 0 &&
               sd_bus_message_read_basic(m, p.type, p.value) >= 0 &&
               sd_bus_message_exit_container(m) >= 0;
    }
    return sd_bus_message_skip(m, "v") >= 0;
}

// An a{sv}: the wanted keys of the right type are stored, the others skipped.
static bool ReadProperties(sd_bus_message* m, const Property* wanted, std::size_t count)
{
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0)
        return false;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(m, 'e', "sv")) > 0)
        if (!ReadProperty(m, wanted, count) || sd_bus_message_exit_container(m) < 0)
            return false;
    return entered == 0 && sd_bus_message_exit_container(m) >= 0;
}

// An array of at most `most` structures, each read by readFields once
// entered. False as soon as one more begins, with *atBound raised: a state
// past the bound costs no more than one at it.
template <class Item, class ReadFields>
static bool ReadStructures(sd_bus_message* m, const char* fields, std::size_t most,
                           std::vector<Item>* items, bool* atBound, ReadFields readFields)
{
    const std::string structure = std::string("(") + fields + ")";
    if (sd_bus_message_enter_container(m, 'a', structure.c_str()) <= 0)
        return false;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(m, 'r', fields)) > 0) {
        if (items->size() == most) {
            *atBound = true;
            return false;
        }
        Item item;
        if (!readFields(m, &item) || sd_bus_message_exit_container(m) < 0)
            return false;
        items->push_back(std::move(item));
    }
    return entered == 0 && sd_bus_message_exit_container(m) >= 0;
}

static bool ReadScales(sd_bus_message* m, std::vector<double>* scales)
{
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(m, 'd', &data, &size) < 0)
        return false;
    scales->resize(size / sizeof(double));
    if (!scales->empty())
        std::memcpy(scales->data(), data, scales->size() * sizeof(double));
    return true;
}

// A mode, kModeFields.
static bool ReadMode(sd_bus_message* m, GnomeMode* mode)
{
    const char* id = nullptr;
    double preferredScale = 1;
    int current = 0;
    int preferred = 0;
    int interlaced = 0;
    const Property wanted[] = {{"is-current", 'b', &current, nullptr},
                               {"is-preferred", 'b', &preferred, nullptr},
                               {"is-interlaced", 'b', &interlaced, nullptr}};
    if (sd_bus_message_read(m, kModeValues, &id, &mode->width, &mode->height, &mode->hertz,
                            &preferredScale) < 0 ||
        !ReadScales(m, &mode->scales) || !ReadProperties(m, wanted, 3))
        return false;
    mode->id = id;
    mode->current = current != 0;
    mode->preferred = preferred != 0;
    mode->interlaced = interlaced != 0;
    return true;
}

// A monitor, kMonitorFields.
static bool ReadMonitor(sd_bus_message* m, GnomeMonitor* monitor, bool* atBound)
{
    const char* connector = nullptr;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* serial = nullptr;
    int underscanning = 0;
    GnomeMonitorSettings& settings = monitor->settings;
    const Property wanted[] = {
        {"is-underscanning", 'b', &underscanning, nullptr},
        {"color-mode", 'u', &settings.colorMode, &settings.colorModeReported},
        {"rgb-range", 'u', &settings.rgbRange, &settings.rgbRangeReported}};
    if (sd_bus_message_read(m, kMonitorId.c_str(), &connector, &vendor, &product, &serial) < 0 ||
        !ReadStructures(m, kModeFields.c_str(), kMostModes, &monitor->modes, atBound, ReadMode) ||
        !ReadProperties(m, wanted, 3))
        return false;
    monitor->connector = connector;
    settings.underscanning = underscanning != 0;
    return true;
}

static bool ReadConnector(sd_bus_message* m, std::string* connector)
{
    const char* name = nullptr;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* serial = nullptr;
    if (sd_bus_message_read(m, kMonitorIdFields, &name, &vendor, &product, &serial) < 0)
        return false;
    *connector = name;
    return true;
}

// A logical monitor, kLogicalMonitorFields.
static bool ReadLogicalMonitor(sd_bus_message* m, GnomeLogicalMonitor* logical, bool* atBound)
{
    int primary = 0;
    if (sd_bus_message_read(m, kPlaceValues, &logical->x, &logical->y, &logical->scale,
                            &logical->transform, &primary) < 0 ||
        !ReadStructures(m, kMonitorIdFields, kMostOutputs, &logical->connectors, atBound,
                        ReadConnector) ||
        sd_bus_message_skip(m, kProperties) < 0)
        return false;
    logical->primary = primary != 0;
    return true;
}

static bool ReadStateReply(sd_bus_message* reply, GnomeState* state)
{
    int changeable = 0;
    const Property wanted[] = {{"layout-mode", 'u', &state->layoutMode, nullptr},
                               {"supports-changing-layout-mode", 'b', &changeable, nullptr}};
    bool* atBound = &state->atBound;
    const bool read =
        sd_bus_message_read_basic(reply, 'u', &state->serial) >= 0 &&
        ReadStructures(reply, kMonitorFields.c_str(), kMostOutputs, &state->monitors, atBound,
                       [atBound](sd_bus_message* m, GnomeMonitor* monitor) {
                           return ReadMonitor(m, monitor, atBound);
                       }) &&
        ReadStructures(reply, kLogicalMonitorFields.c_str(), kMostOutputs, &state->logicalMonitors,
                       atBound,
                       [atBound](sd_bus_message* m, GnomeLogicalMonitor* logical) {
                           return ReadLogicalMonitor(m, logical, atBound);
                       }) &&
        ReadProperties(reply, wanted, 2);
    state->layoutModeChangeable = changeable != 0;
    return read;
}

static bool IsPidfs(int fd)
{
    struct statfs fs = {};
    return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == PidfsMagic;
}

bool SameProcess(const PeerProcess& a, const PeerProcess& b)
{
    struct stat sa = {};
    struct stat sb = {};
    if (a.pidfd >= 0 && b.pidfd >= 0 && IsPidfs(a.pidfd) && IsPidfs(b.pidfd) &&
        fstat(a.pidfd, &sa) == 0 && fstat(b.pidfd, &sb) == 0)
        return sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
    return a.pid != 0 && a.pid == b.pid;
}

// The bus takes the well-known name and answers for its owner: ProcessID on
// every bus, ProcessFD where the bus and the kernel have pidfds.
bool OwnsDisplayConfig(sd_bus* bus, Deadline deadline, const PeerProcess& compositor)
{
    const Message call = NewCall(bus, "GetConnectionCredentials", BusName, BusPath);
    if (call == nullptr)
        return false;
    Message reply;
    if (sd_bus_message_append(call.get(), "s", kDisplayConfigName) >= 0)
        reply = Call(bus, call.get(), deadline);
    PeerProcess owner{0, -1};
    const Property wanted[] = {{"ProcessID", 'u', &owner.pid, nullptr},
                               {"ProcessFD", 'h', &owner.pidfd, nullptr}};
    // The pidfd is the reply's: compared before the reply goes.
    return reply != nullptr && sd_bus_message_get_error(reply.get()) == nullptr &&
           ReadProperties(reply.get(), wanted, 2) && SameProcess(compositor, owner);
}

bool ReadCurrentState(sd_bus* bus, Deadline deadline, GnomeState* state)
{
    *state = GnomeState{};
    const Message call = NewCall(bus, "GetCurrentState");
    if (call == nullptr)
        return false;
    const Message reply = Call(bus, call.get(), deadline);
    return reply != nullptr && sd_bus_message_get_error(reply.get()) == nullptr &&
           ReadStateReply(reply.get(), state);
}

// A monitor of the configuration, kChoiceFields: the settings as they were
// reported, underscanning only where it was on.
static bool AppendMonitor(sd_bus_message* m, const GnomeMonitorChoice& monitor)
{
    const GnomeMonitorSettings& settings = monitor.settings;
    const char* connector = monitor.connector.c_str();
    const char* modeId = monitor.modeId.c_str();
    if (sd_bus_message_open_container(m, 'r', kChoiceFields.c_str()) < 0 ||
        sd_bus_message_append(m, kChoiceValues, connector, modeId) < 0 ||
        sd_bus_message_open_container(m, 'a', "{sv}") < 0)
        return false;
    if (settings.underscanning && sd_bus_message_append(m, "{sv}", "underscanning", "b", 1) < 0)
        return false;
    if (settings.colorModeReported &&
        sd_bus_message_append(m, "{sv}", "color-mode", "u", settings.colorMode) < 0)
        return false;
    if (settings.rgbRangeReported &&
        sd_bus_message_append(m, "{sv}", "rgb-range", "u", settings.rgbRange) < 0)
        return false;
    if (sd_bus_message_close_container(m) < 0) // the properties
        return false;
    return sd_bus_message_close_container(m) >= 0; // the monitor
}

// A logical monitor of the configuration, kLogicalConfigFields.
static bool AppendLogicalMonitor(sd_bus_message* m, const GnomeLogicalConfig& logical)
{
    if (sd_bus_message_open_container(m, 'r', kLogicalConfigFields.c_str()) < 0 ||
        sd_bus_message_append(m, kPlaceValues, logical.x, logical.y, logical.scale,
                              logical.transform, logical.primary ? 1 : 0) < 0 ||
        sd_bus_message_open_container(m, 'a', Structure(kChoiceFields).c_str()) < 0)
        return false;
    const bool appended =
        std::all_of(logical.monitors.begin(), logical.monitors.end(),
                    [&](const GnomeMonitorChoice& monitor) { return AppendMonitor(m, monitor); });
    if (!appended || sd_bus_message_close_container(m) < 0) // the monitors
        return false;
    return sd_bus_message_close_container(m) >= 0; // the logical monitor
}

// The layout mode goes back as it was read where mutter says it may be
// changed; elsewhere the global properties stay empty, as mutter refuses it.
static bool AppendConfig(sd_bus_message* m, const GnomeState& read,
                         const std::vector<GnomeLogicalConfig>& config)
{
    if (sd_bus_message_append(m, kApplyValues, read.serial, TemporaryMethod) < 0 ||
        sd_bus_message_open_container(m, 'a', Structure(kLogicalConfigFields).c_str()) < 0)
        return false;
    const bool appended =
        std::all_of(config.begin(), config.end(), [&](const GnomeLogicalConfig& logical) {
            return AppendLogicalMonitor(m, logical);
        });
    if (!appended || sd_bus_message_close_container(m) < 0)
        return false;
    if (read.layoutModeChangeable)
        return sd_bus_message_append(m, kProperties, 1, "layout-mode", "u", read.layoutMode) >= 0;
    return sd_bus_message_append(m, kProperties, 0) >= 0;
}

static bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

static bool ErrorIs(const sd_bus_error& error, const char* name)
{
    return error.name != nullptr && std::strcmp(error.name, name) == 0;
}

// What mutter's answer means: none, an error, or the stale serial. NoReply
// comes from the bus when the service left without answering, or from sd-bus
// when the connection ended: the call may have been carried out. AccessDenied
// is also mutter's answer where configuration over D-Bus is turned off, which
// no second try mends: only the stale serial's words are read as one.
static GnomeApplied Meaning(const sd_bus_error* error)
{
    if (error == nullptr)
        return GnomeApplied::Done;
    if (ErrorIs(*error, "org.freedesktop.DBus.Error.NoReply"))
        return GnomeApplied::Lost;
    if (ErrorIs(*error, "org.freedesktop.DBus.Error.AccessDenied") &&
        StartsWith(error->message, "The requested configuration is based on stale information"))
        return GnomeApplied::Stale;
    if (ErrorIs(*error, "org.freedesktop.DBus.Error.InvalidArgs") &&
        StartsWith(error->message, "Invalid mode"))
        return GnomeApplied::InvalidMode;
    return GnomeApplied::Failed;
}

GnomeAnswer ApplyMonitorsConfig(sd_bus* bus, Deadline answerBy, const GnomeState& read,
                                const std::vector<GnomeLogicalConfig>& config, bool readAfter)
{
    GnomeAnswer answer{GnomeApplied::Failed, "", false, GnomeState{}};
    const Message call = NewCall(bus, "ApplyMonitorsConfig");
    const Message stateCall = readAfter ? NewCall(bus, "GetCurrentState") : Message();
    if (call == nullptr || !AppendConfig(call.get(), read, config))
        return answer;
    Pending applied;
    Pending state;
    // Declared after what their calls write to: let go first, they cancel the
    // calls unanswered, so no late reply finds this frame gone.
    Slot appliedSlot;
    Slot stateSlot;
    const bool sent = Send(bus, call.get(), answerBy, &applied, &appliedSlot);
    // Right behind it: mutter answers in order, so the state after the change
    // comes with the answer, before the repaint that would delay a later call.
    if (sent && stateCall != nullptr)
        Send(bus, stateCall.get(), answerBy, &state, &stateSlot);
    Drive(bus, applied, answerBy);
    if (applied.reply != nullptr && stateSlot != nullptr)
        Drive(bus, state, answerBy);
    if (applied.reply == nullptr) {
        answer.applied = sent ? GnomeApplied::Lost : GnomeApplied::Unsent;
        return answer;
    }
    const sd_bus_error* error = sd_bus_message_get_error(applied.reply.get());
    answer.applied = Meaning(error);
    if (error != nullptr && error->message != nullptr)
        answer.message = error->message;
    answer.stateRead = state.reply != nullptr &&
                       sd_bus_message_get_error(state.reply.get()) == nullptr &&
                       ReadStateReply(state.reply.get(), &answer.state);
    return answer;
}
