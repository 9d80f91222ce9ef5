// A stand-in for mutter: its DisplayConfig on a private bus, for the answers
// the real one gives only in a race or never on a nested compositor (a stale
// serial, an invalid mode, a late, lost or missing answer, a service that
// leaves mid-call), and for monitors the nested one can't have. Like mutter it
// is also the Wayland compositor: it serves the socket WAYLAND_DISPLAY names,
// with the core globals only. It owns the name, reports two monitors, applies
// what it is sent (unchecked, keeping the serial), and prints one line per
// ApplyMonitorsConfig it gets: "apply SERIAL METHOD CONNECTOR=MODE[,KEY=VALUE...]..."
// for every monitor, in the order received, each with the properties it was
// sent. On SIGTERM it prints what it shows, "state X,Y:CONNECTOR=MODE[+...]..."
// for every logical monitor, and ends. From argv[1]:
//   stale-once    the first configuration is refused as stale (the serial moves)
//   stale-always  every configuration is refused as stale
//   dbus-disabled every configuration is refused as configuration over D-Bus
//                 is turned off, with the same error name as a stale serial
//   invalid-mode  every configuration is refused: invalid mode
//   not-adjacent  every configuration is refused: logical monitors not adjacent
//   hostile-words every configuration is refused in words with a terminal's
//                 escape sequences, C0 and C1, and a second line
//   long-words    every configuration is refused in 601 bytes of words: "x",
//                 then U+00E9 (two bytes) 300 times
//   long-wide-words
//                 the same with U+20AC (three bytes): 901 bytes
//   late-answer   configurations are applied and answered 12 s later
//   silent-apply  configurations are applied and get no answer
//   rejoin        as silent-apply; on SIGUSR1 it also owns the name on a new
//                 connection to the bus its address names, as a service does
//                 once its bus restarted, and prints "rejoined"
//   ignore-apply  configurations are neither applied nor answered
//   chatty-ignore-apply
//                 as ignore-apply, while a signal goes to the caller every 20 ms
//   handover-asked, handover-other
//                 as ignore-apply, and DisplayConfig passes to another process
//                 at once, one that shows what was asked (or a third layout);
//                 its lines follow on the same output, and it ends with this one
//   half-apply    the first configuration's modes are applied, not its places,
//                 and it gets no answer; later ones are applied and answered
//   die-after-apply, die-before-apply
//                 the first configuration is applied (or not), then the
//                 service restarts: its bus connection ends without an answer
//                 and a new one takes the name, on a display still showing
//                 what it showed
//   silent-state  GetCurrentState gets no reply
//   slow-state    GetCurrentState is answered 8.5 s later, past the margin the
//                 command keeps for the answer to a change
//   places-only   the first configuration's places are applied, not its
//                 modes, and it is answered as done; later ones are applied
//   other-modes   the first configuration's places are applied, and it is
//                 answered as done, but LVDS1 lists other modes, showing 640x480
//   physical      the layout is physical, a layout mode a client may change
//   odd-shape     GetCurrentState answers in another shape: "ua{sv}", a serial
//                 and no properties
//   no-properties GetCurrentState answers without the properties that end it
//   colour        an HDR monitor in full range beside an underscanned one in
//                 limited range
//   mirror        one logical monitor of two, which offer different rates
//   interlaced    LVDS1 lists 1024x768 interlaced too, last; its other modes
//                 tell is-interlaced as a number, which is no boolean
//   huge          50,000 monitors in a row
//   at-the-bound  64 monitors in a row, of 1024 modes each
//   at-the-bound-unnamed
//                 as at-the-bound, the last logical monitor naming a monitor
//                 the state does not list
//   not-owner     the Wayland socket alone, no bus: a compositor beside mutter
//   signatures    no service: it prints the signatures it shares with the
//                 command, {"MEMBER": [IN, OUT]...} (a signal's arguments as
//                 IN), and ends
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <wayland-server-core.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gnome/display_config_signatures.h"

namespace
{

struct Mode {
    std::string id;
    int width;
    int height;
    double hertz;
    bool current;
    bool preferred;
    bool interlaced = false;
    bool interlacedAsNumber = false; // is-interlaced told as a "u" 0
};

// color-mode and rgb-range as mutter numbers them; -1: not reported.
struct Monitor {
    std::string connector;
    std::vector<Mode> modes;
    int colorMode;
    int rgbRange;
    bool underscanning;
};

struct Logical {
    int x;
    int y;
    double scale;
    unsigned transform;
    bool primary;
    std::vector<std::string> connectors;
};

// A monitor of a configuration received, and the mode it was sent.
struct Choice {
    std::string connector;
    std::string mode;
};

struct Fake {
    std::string behaviour;
    unsigned serial = 1;
    unsigned applies = 0;
    std::vector<Monitor> monitors;
    std::vector<Logical> logical;
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    std::string chattyTo; // who the signals go to
    pid_t successor = 0;  // who took the name
};

const char* const Name = kDisplayConfigName;
const char* const Path = kDisplayConfigPath;
constexpr std::uint64_t LateAnswer = 12000000; // microseconds
constexpr std::uint64_t SlowState = 8500000;
constexpr std::uint64_t Chatter = 20000; // microseconds

Mode MakeMode(int width, int height, double hertz, bool current)
{
    char id[64];
    std::snprintf(id, sizeof id, "%dx%d@%.3f", width, height, hertz);
    return Mode{id, width, height, hertz, current, current};
}

// Monitors in a row, each showing 800x600 beside 1024x768 and padding modes.
void InARow(Fake* fake, int count, int padding)
{
    fake->monitors.clear();
    fake->logical.clear();
    for (int i = 0; i < count; ++i) {
        const std::string connector = "DP-" + std::to_string(i + 1);
        Monitor monitor{connector,
                        {MakeMode(1024, 768, 60, false), MakeMode(800, 600, 60, true)},
                        -1,
                        -1,
                        false};
        for (int p = 0; p < padding; ++p)
            monitor.modes.push_back(MakeMode(2000 + p, 600, 60, false));
        fake->monitors.push_back(monitor);
        fake->logical.push_back(Logical{800 * i, 0, 1.0, 0, i == 0, {connector}});
    }
}

void Describe(Fake* fake)
{
    const Mode large = MakeMode(1024, 768, 60, false);
    const Mode shown = MakeMode(800, 600, 60, true);
    fake->monitors = {{"LVDS1", {large, shown}, -1, -1, false}, {"LVDS2", {shown}, -1, -1, false}};
    fake->logical = {{0, 0, 1.0, 0, true, {"LVDS1"}}, {800, 0, 1.0, 0, false, {"LVDS2"}}};
    if (fake->behaviour == "colour") {
        fake->monitors[0].colorMode = 1; // HDR
        fake->monitors[0].rgbRange = 2;  // full
        fake->monitors[1].colorMode = 0;
        fake->monitors[1].rgbRange = 3; // limited
        fake->monitors[1].underscanning = true;
    } else if (fake->behaviour == "mirror") {
        const Mode small = MakeMode(640, 480, 60, true);
        const Mode at60 = MakeMode(800, 600, 60, false);
        const Mode at75 = MakeMode(800, 600, 75, false);
        fake->monitors = {{"LVDS1", {at75, at60, small}, -1, -1, false},
                          {"LVDS2", {at60, small}, -1, -1, false}};
        fake->logical = {{0, 0, 1.0, 0, true, {"LVDS1", "LVDS2"}}};
    } else if (fake->behaviour == "successor-asked") {
        fake->monitors[0].modes = {MakeMode(1024, 768, 60, true), MakeMode(800, 600, 60, false)};
        fake->logical[1].x = 1024;
    } else if (fake->behaviour == "successor-other") {
        fake->monitors[0].modes = {MakeMode(1024, 768, 60, true), MakeMode(800, 600, 60, false)};
        fake->logical[1] = {0, 768, 1.0, 0, false, {"LVDS2"}};
    } else if (fake->behaviour == "interlaced") {
        Mode interlaced = MakeMode(1024, 768, 60, false);
        interlaced.id = "1024x768i@60.000";
        interlaced.interlaced = true;
        for (Mode& mode : fake->monitors[0].modes)
            mode.interlacedAsNumber = true;
        fake->monitors[0].modes.push_back(interlaced);
    } else if (fake->behaviour == "huge") {
        InARow(fake, 50000, 0);
    } else if (fake->behaviour == "at-the-bound") {
        InARow(fake, 64, 1022);
    } else if (fake->behaviour == "at-the-bound-unnamed") {
        InARow(fake, 64, 1022);
        fake->logical.back().connectors = {"DP-99"};
    }
}

int AppendMode(sd_bus_message* m, const Mode& mode)
{
    int r = sd_bus_message_open_container(m, 'r', kModeFields.c_str());
    if (r >= 0)
        r = sd_bus_message_append(m, kModeValues, mode.id.c_str(), mode.width, mode.height,
                                  mode.hertz, 1.0);
    if (r >= 0)
        r = sd_bus_message_append(m, "ad", 1, 1.0);
    // As mutter, is-interlaced only where it holds.
    if (r >= 0 && mode.interlaced)
        r = sd_bus_message_append(m, kProperties, 3, "is-current", "b", mode.current ? 1 : 0,
                                  "is-preferred", "b", mode.preferred ? 1 : 0, "is-interlaced", "b",
                                  1);
    else if (r >= 0 && mode.interlacedAsNumber)
        r = sd_bus_message_append(m, kProperties, 3, "is-current", "b", mode.current ? 1 : 0,
                                  "is-preferred", "b", mode.preferred ? 1 : 0, "is-interlaced", "u",
                                  0U);
    else if (r >= 0)
        r = sd_bus_message_append(m, kProperties, 2, "is-current", "b", mode.current ? 1 : 0,
                                  "is-preferred", "b", mode.preferred ? 1 : 0);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendMonitorProperties(sd_bus_message* m, const Monitor& monitor)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "{sv}", "display-name", "s", monitor.connector.c_str());
    if (r >= 0 && monitor.underscanning)
        r = sd_bus_message_append(m, "{sv}", "is-underscanning", "b", 1);
    if (r >= 0 && monitor.colorMode >= 0)
        r = sd_bus_message_append(m, "{sv}", "color-mode", "u", unsigned(monitor.colorMode));
    if (r >= 0 && monitor.colorMode >= 0)
        r = sd_bus_message_append(m, "{sv}", "supported-color-modes", "au", 2, 0U, 1U);
    if (r >= 0 && monitor.rgbRange >= 0)
        r = sd_bus_message_append(m, "{sv}", "rgb-range", "u", unsigned(monitor.rgbRange));
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendMonitor(sd_bus_message* m, const Monitor& monitor)
{
    int r = sd_bus_message_open_container(m, 'r', kMonitorFields.c_str());
    if (r >= 0)
        r = sd_bus_message_append(m, kMonitorId.c_str(), monitor.connector.c_str(), "Fake", "Fake",
                                  "1");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', Structure(kModeFields).c_str());
    for (const Mode& mode : monitor.modes)
        if (r >= 0)
            r = AppendMode(m, mode);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = AppendMonitorProperties(m, monitor);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendLogical(sd_bus_message* m, const Logical& logical)
{
    int r = sd_bus_message_open_container(m, 'r', kLogicalMonitorFields.c_str());
    if (r >= 0)
        r = sd_bus_message_append(m, kPlaceValues, logical.x, logical.y, logical.scale,
                                  logical.transform, logical.primary ? 1 : 0);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', kMonitorId.c_str());
    for (const std::string& connector : logical.connectors)
        if (r >= 0)
            r = sd_bus_message_append(m, kMonitorId.c_str(), connector.c_str(), "Fake", "Fake",
                                      "1");
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, kProperties, 0);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int SendState(const Fake* fake, sd_bus_message* call);

// A call for the state answered at last.
struct Slow {
    Fake* fake;
    sd_bus_message* call;
};

int AnswerStateLate(sd_event_source* source, uint64_t /*usec*/, void* userdata)
{
    auto* slow = static_cast<Slow*>(userdata);
    SendState(slow->fake, slow->call);
    sd_bus_message_unref(slow->call);
    delete slow;
    sd_event_source_unref(source);
    return 0;
}

int GetCurrentState(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
{
    auto* fake = static_cast<Fake*>(userdata);
    if (fake->behaviour == "silent-state")
        return 1; // handled, never answered
    if (fake->behaviour == "slow-state") {
        auto* slow = new Slow{fake, sd_bus_message_ref(call)};
        return sd_event_add_time_relative(fake->event, nullptr, CLOCK_MONOTONIC, SlowState, 0,
                                          AnswerStateLate, slow) < 0
                   ? -1
                   : 1;
    }
    return SendState(fake, call);
}

int SendState(const Fake* fake, sd_bus_message* call)
{
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", fake->serial);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', Structure(kMonitorFields).c_str());
    for (const Monitor& monitor : fake->monitors)
        if (r >= 0)
            r = AppendMonitor(reply, monitor);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', Structure(kLogicalMonitorFields).c_str());
    for (const Logical& logical : fake->logical)
        if (r >= 0)
            r = AppendLogical(reply, logical);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    // no-properties: the state ends with its logical monitors.
    if (r >= 0 && fake->behaviour == "physical")
        r = sd_bus_message_append(reply, kProperties, 2, "layout-mode", "u", 2U,
                                  "supports-changing-layout-mode", "b", 1);
    else if (r >= 0 && fake->behaviour != "no-properties")
        r = sd_bus_message_append(reply, kProperties, 1, "layout-mode", "u", 1U);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// One monitor's property as KEY=VALUE; booleans and unsigned numbers only.
bool ReadProperty(sd_bus_message* call, std::string* text)
{
    const char* key = nullptr;
    const char* contents = nullptr;
    char type = 0;
    if (sd_bus_message_read(call, "s", &key) < 0 ||
        sd_bus_message_peek_type(call, &type, &contents) <= 0 || contents == nullptr ||
        sd_bus_message_enter_container(call, 'v', contents) <= 0)
        return false;
    *text += std::string(",") + key + "=";
    if (std::strcmp(contents, "b") == 0) {
        int value = 0;
        if (sd_bus_message_read(call, "b", &value) < 0)
            return false;
        *text += value != 0 ? "true" : "false";
    } else if (std::strcmp(contents, "u") == 0) {
        unsigned value = 0;
        if (sd_bus_message_read(call, "u", &value) < 0)
            return false;
        *text += std::to_string(value);
    } else {
        *text += "?";
        if (sd_bus_message_skip(call, contents) < 0)
            return false;
    }
    return sd_bus_message_exit_container(call) >= 0;
}

// One monitor of the configuration: its choice, and " CONNECTOR=MODE[,KEY=VALUE...]".
bool ReadMonitor(sd_bus_message* call, Choice* choice, std::string* text)
{
    const char* connector = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(call, kChoiceValues, &connector, &mode) < 0 ||
        sd_bus_message_enter_container(call, 'a', "{sv}") <= 0)
        return false;
    *choice = Choice{connector, mode};
    *text += std::string(" ") + connector + "=" + mode;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(call, 'e', "sv")) > 0)
        if (!ReadProperty(call, text) || sd_bus_message_exit_container(call) < 0)
            return false;
    return entered == 0 && sd_bus_message_exit_container(call) >= 0;
}

// Every logical monitor of the configuration, and every monitor's choice.
bool ReadConfig(sd_bus_message* call, std::vector<Logical>* logical, std::vector<Choice>* choices,
                std::string* text)
{
    if (sd_bus_message_enter_container(call, 'a', Structure(kLogicalConfigFields).c_str()) <= 0)
        return false;
    while (sd_bus_message_enter_container(call, 'r', kLogicalConfigFields.c_str()) > 0) {
        Logical entry{0, 0, 1.0, 0, false, {}};
        int primary = 0;
        if (sd_bus_message_read(call, kPlaceValues, &entry.x, &entry.y, &entry.scale,
                                &entry.transform, &primary) < 0 ||
            sd_bus_message_enter_container(call, 'a', Structure(kChoiceFields).c_str()) <= 0)
            return false;
        entry.primary = primary != 0;
        while (sd_bus_message_enter_container(call, 'r', kChoiceFields.c_str()) > 0) {
            Choice choice;
            if (!ReadMonitor(call, &choice, text) || sd_bus_message_exit_container(call) < 0)
                return false;
            entry.connectors.push_back(choice.connector);
            choices->push_back(choice);
        }
        if (sd_bus_message_exit_container(call) < 0 || sd_bus_message_exit_container(call) < 0)
            return false;
        logical->push_back(entry);
    }
    return true;
}

void ApplyModes(Fake* fake, const std::vector<Choice>& choices)
{
    for (const Choice& choice : choices)
        for (Monitor& monitor : fake->monitors)
            if (monitor.connector == choice.connector)
                for (Mode& mode : monitor.modes)
                    mode.current = mode.id == choice.mode;
}

// The call is answered at last.
int AnswerLate(sd_event_source* source, uint64_t /*usec*/, void* userdata)
{
    auto* call = static_cast<sd_bus_message*>(userdata);
    sd_bus_reply_method_return(call, "");
    sd_bus_message_unref(call);
    sd_event_source_unref(source);
    return 0;
}

bool OwnTheName(Fake* fake, sd_bus** bus, std::uint64_t flags);

// A signal to the caller, as mutter sends MonitorsChanged, and the next one due.
int Chat(sd_event_source* source, uint64_t usec, void* userdata)
{
    auto* fake = static_cast<Fake*>(userdata);
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(fake->bus, &signal, Path, Name, "MonitorsChanged") >= 0 &&
        sd_bus_message_set_destination(signal, fake->chattyTo.c_str()) >= 0)
        sd_bus_send(fake->bus, signal, nullptr);
    sd_bus_message_unref(signal);
    return sd_event_source_set_time(source, usec + Chatter) < 0
               ? -1
               : sd_event_source_set_enabled(source, SD_EVENT_ON);
}

// Another process, this one run again, takes the name from this one. Built
// for another machine, it runs under the user-mode emulator the tests name, as
// no binfmt handler may run it directly.
bool HandOver(Fake* fake, const char* successor)
{
    char program[PATH_MAX] = "/proc/self/exe";
    char* emulator = std::getenv("KALIVERO_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
        const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
        if (length <= 0)
            return false;
        program[length] = '\0';
        char* argv[] = {emulator, program, const_cast<char*>(successor), nullptr};
        return posix_spawnp(&fake->successor, emulator, nullptr, nullptr, argv, environ) == 0;
    }
    char* argv[] = {program, const_cast<char*>(successor), nullptr};
    return posix_spawn(&fake->successor, program, nullptr, nullptr, argv, environ) == 0;
}

// The service restarts: a new connection queues for the name before the old
// one ends, so the name passes to it as the bus drops the old one.
int Restart(sd_event_source* source, void* userdata)
{
    auto* fake = static_cast<Fake*>(userdata);
    sd_event_source_unref(source);
    sd_bus* old = fake->bus;
    fake->behaviour.clear();
    if (!OwnTheName(fake, &fake->bus, SD_BUS_NAME_QUEUE))
        return sd_event_exit(fake->event, 1);
    sd_bus_detach_event(old);
    sd_bus_flush_close_unref(old);
    return 0;
}

int ApplyMonitorsConfig(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    auto* fake = static_cast<Fake*>(userdata);
    unsigned serial = 0;
    unsigned method = 0;
    std::vector<Logical> logical;
    std::vector<Choice> choices;
    std::string text;
    const bool read = sd_bus_message_read(call, kApplyValues, &serial, &method) >= 0 &&
                      ReadConfig(call, &logical, &choices, &text);
    std::printf("apply %u %u%s\n", serial, method, read ? text.c_str() : " ?");
    std::fflush(stdout);
    if (!read)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable");
    ++fake->applies;
    const std::string& b = fake->behaviour;
    const bool stale =
        b == "stale-always" || (b == "stale-once" && fake->applies == 1) || serial != fake->serial;
    if (stale) {
        ++fake->serial;
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "The requested configuration is based on stale information");
    }
    if (b == "dbus-disabled")
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "Monitor configuration via D-Bus is disabled");
    if (b == "invalid-mode")
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "Invalid mode '1024x768@60.000' specified");
    if (b == "not-adjacent")
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Logical monitors not adjacent");
    if (b == "hostile-words")
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "Logical \x1b[2Jmonitors\tnot \xc2\x9b"
                                "31madjacent\nKALIVERO: mode 0 x 0");
    if (b == "long-words" || b == "long-wide-words") {
        std::string words = "x";
        for (int i = 0; i < 300; ++i)
            words += b == "long-words" ? "\xc3\xa9" : "\xe2\x82\xac"; // é, €
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, words.c_str());
    }
    if (b == "ignore-apply")
        return 1; // handled, never answered
    if (b == "chatty-ignore-apply") {
        fake->chattyTo = sd_bus_message_get_sender(call);
        return sd_event_add_time_relative(fake->event, nullptr, CLOCK_MONOTONIC, Chatter, 0, Chat,
                                          fake) < 0
                   ? -1
                   : 1;
    }
    if (b == "handover-asked" || b == "handover-other")
        return HandOver(fake, b == "handover-asked" ? "successor-asked" : "successor-other") ? 1
                                                                                             : -1;
    if (b == "die-before-apply")
        return sd_event_add_defer(fake->event, nullptr, Restart, fake) < 0 ? -1 : 1;
    if (b == "places-only" && fake->applies == 1) {
        fake->logical = logical;
        return sd_bus_reply_method_return(call, "");
    }
    if (b == "other-modes" && fake->applies == 1) {
        fake->logical = logical;
        fake->monitors[0].modes = {MakeMode(640, 480, 60, true)};
        return sd_bus_reply_method_return(call, "");
    }
    ApplyModes(fake, choices);
    if (b == "half-apply" && fake->applies == 1)
        return 1;
    fake->logical = logical;
    if (b == "silent-apply" || b == "rejoin")
        return 1;
    if (b == "die-after-apply")
        return sd_event_add_defer(fake->event, nullptr, Restart, fake) < 0 ? -1 : 1;
    if (b == "late-answer")
        return sd_event_add_time_relative(fake->event, nullptr, CLOCK_MONOTONIC, LateAnswer, 0,
                                          AnswerLate, sd_bus_message_ref(call)) < 0
                   ? -1
                   : 1;
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCurrentState", kNothing, kStateReply.c_str(), GetCurrentState,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyMonitorsConfig", kApplyArguments.c_str(), kNothing, ApplyMonitorsConfig,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

constexpr char OddState[] = "ua{sv}";

int GetOddState(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
{
    const auto* fake = static_cast<const Fake*>(userdata);
    return sd_bus_reply_method_return(call, OddState, fake->serial, 0);
}

constexpr Signature NoProperties =
    Join({"u", ArrayOf(kMonitorFields), ArrayOf(kLogicalMonitorFields)});

// sd-bus holds a reply to the signature its method declares.
const sd_bus_vtable OddVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCurrentState", kNothing, OddState, GetOddState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable NoPropertiesVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCurrentState", kNothing, NoProperties.c_str(), GetCurrentState,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

bool OwnTheName(Fake* fake, sd_bus** bus, std::uint64_t flags)
{
    const sd_bus_vtable* vtable = Vtable;
    if (fake->behaviour == "odd-shape")
        vtable = OddVtable;
    else if (fake->behaviour == "no-properties")
        vtable = NoPropertiesVtable;
    return sd_bus_open_user(bus) >= 0 &&
           sd_bus_add_object_vtable(*bus, nullptr, Path, Name, vtable, fake) >= 0 &&
           sd_bus_request_name(*bus, Name, flags) >= 0 &&
           sd_bus_attach_event(*bus, fake->event, 0) >= 0;
}

// The Wayland clients' requests, and their answers sent at once.
int DispatchWayland(sd_event_source* /*source*/, int /*fd*/, uint32_t /*events*/, void* userdata)
{
    auto* display = static_cast<wl_display*>(userdata);
    if (wl_event_loop_dispatch(wl_display_get_event_loop(display), 0) < 0)
        return -1;
    wl_display_flush_clients(display);
    return 0;
}

// The members the command and this stand-in use, as the shared signatures
// declare them.
void PrintSignatures()
{
    std::printf("{\"GetCurrentState\": [\"%s\", \"%s\"], "
                "\"ApplyMonitorsConfig\": [\"%s\", \"%s\"], "
                "\"MonitorsChanged\": [\"%s\", \"\"]}\n",
                kNothing, kStateReply.c_str(), kApplyArguments.c_str(), kNothing, kNothing);
}

// The bus its address names, anew: a restarted one.
int Rejoin(sd_event_source* /*source*/, const signalfd_siginfo* /*info*/, void* userdata)
{
    auto* fake = static_cast<Fake*>(userdata);
    if (!OwnTheName(fake, &fake->bus, 0))
        return sd_event_exit(fake->event, 1);
    std::printf("rejoined\n");
    std::fflush(stdout);
    return 0;
}

// What it shows, as it ends.
int PrintState(sd_event_source* /*source*/, const signalfd_siginfo* /*info*/, void* userdata)
{
    auto* fake = static_cast<Fake*>(userdata);
    if (fake->successor > 0) {
        // What the successor shows is what the bus serves: its line ends the output.
        kill(fake->successor, SIGTERM);
        waitpid(fake->successor, nullptr, 0);
        return sd_event_exit(fake->event, 0);
    }
    std::map<std::string, std::string> shown;
    for (const Monitor& monitor : fake->monitors)
        for (const Mode& mode : monitor.modes)
            if (mode.current)
                shown[monitor.connector] = mode.id;
    std::string text = "state";
    for (const Logical& logical : fake->logical) {
        // Appended, not joined with +, which GCC 12 takes for a -Wrestrict fault.
        text.append(" ").append(std::to_string(logical.x)).append(",");
        text.append(std::to_string(logical.y)).append(":");
        for (const std::string& connector : logical.connectors) {
            const auto mode = shown.find(connector);
            text += (connector == logical.connectors[0] ? "" : "+") + connector + "=" +
                    (mode != shown.end() ? mode->second : "none");
        }
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return sd_event_exit(fake->event, 0);
}

} // namespace

int main(int argc, char** argv)
{
    Fake fake;
    fake.behaviour = argc > 1 ? argv[1] : "";
    if (fake.behaviour == "signatures") {
        PrintSignatures();
        return 0;
    }
    Describe(&fake);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGUSR1);
    // A successor serves no Wayland socket, nor says it is ready: the one it
    // follows did.
    const bool successor = fake.behaviour.rfind("successor-", 0) == 0;
    std::uint64_t flags = successor ? SD_BUS_NAME_REPLACE_EXISTING : 0;
    if (fake.behaviour.rfind("handover-", 0) == 0)
        flags = SD_BUS_NAME_ALLOW_REPLACEMENT;
    wl_display* display = wl_display_create();
    if (display == nullptr || (!successor && wl_display_add_socket(display, nullptr) != 0) ||
        sigprocmask(SIG_BLOCK, &terminate, nullptr) != 0 || sd_event_new(&fake.event) < 0 ||
        sd_event_add_signal(fake.event, nullptr, SIGTERM, PrintState, &fake) < 0 ||
        sd_event_add_signal(fake.event, nullptr, SIGUSR1, Rejoin, &fake) < 0 ||
        sd_event_add_io(fake.event, nullptr,
                        wl_event_loop_get_fd(wl_display_get_event_loop(display)), EPOLLIN,
                        DispatchWayland, display) < 0)
        return 1;
    if (fake.behaviour != "not-owner" && !OwnTheName(&fake, &fake.bus, flags))
        return 1;
    if (!successor) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return sd_event_loop(fake.event) < 0 ? 1 : 0;
}
