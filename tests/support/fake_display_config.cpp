// A stand-in for mutter: its DisplayConfig on a private bus, for the answers
// the real one gives only in a race or never on a nested compositor (a stale
// serial, an invalid mode, no reply at all), and for monitors the nested one
// can't have. Like mutter it is also the Wayland compositor: it serves the
// socket WAYLAND_DISPLAY names, with the core globals only. It owns the name,
// reports two monitors, and prints one line per ApplyMonitorsConfig it gets:
// "apply SERIAL METHOD CONNECTOR=MODE[,KEY=VALUE...]..." for every monitor, in
// the order received, each with the properties it was sent. From argv[1]:
//   stale-once    the first configuration is refused as stale (the serial moves)
//   stale-always  every configuration is refused as stale
//   invalid-mode  every configuration is refused: invalid mode
//   silent-apply  configurations get no reply
//   silent-state  GetCurrentState gets no reply
//   colour        an HDR monitor in full range beside an underscanned one in
//                 limited range
//   mirror        one logical monitor of two, which offer different rates
//   not-owner     the Wayland socket alone, no bus: a compositor beside mutter
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <wayland-server-core.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Mode {
    const char* id;
    int width;
    int height;
    double hertz;
    bool current;
};

// color-mode and rgb-range as mutter numbers them; -1: not reported.
struct Monitor {
    const char* connector;
    std::vector<Mode> modes;
    int colorMode;
    int rgbRange;
    bool underscanning;
};

struct Logical {
    int x;
    bool primary;
    std::vector<const char*> connectors;
};

struct Fake {
    std::string behaviour;
    unsigned serial = 1;
    unsigned applies = 0;
    std::vector<Monitor> monitors;
    std::vector<Logical> logical;
};

const char* const Name = "org.gnome.Mutter.DisplayConfig";

void Describe(Fake* fake)
{
    const Mode large{"1024x768@60.000", 1024, 768, 60.0, false};
    const Mode shown{"800x600@60.000", 800, 600, 60.0, true};
    fake->monitors = {{"LVDS1", {large, shown}, -1, -1, false}, {"LVDS2", {shown}, -1, -1, false}};
    fake->logical = {{0, true, {"LVDS1"}}, {800, false, {"LVDS2"}}};
    if (fake->behaviour == "colour") {
        fake->monitors[0].colorMode = 1; // HDR
        fake->monitors[0].rgbRange = 2;  // full
        fake->monitors[1].colorMode = 0;
        fake->monitors[1].rgbRange = 3; // limited
        fake->monitors[1].underscanning = true;
    } else if (fake->behaviour == "mirror") {
        const Mode small{"640x480@60.000", 640, 480, 60.0, true};
        const Mode at60{"800x600@60.000", 800, 600, 60.0, false};
        const Mode at75{"800x600@75.000", 800, 600, 75.0, false};
        fake->monitors = {{"LVDS1", {at75, at60, small}, -1, -1, false},
                          {"LVDS2", {at60, small}, -1, -1, false}};
        fake->logical = {{0, true, {"LVDS1", "LVDS2"}}};
    }
}

int AppendMode(sd_bus_message* m, const Mode& mode)
{
    int r = sd_bus_message_open_container(m, 'r', "siiddada{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "siidd", mode.id, mode.width, mode.height, mode.hertz, 1.0);
    if (r >= 0)
        r = sd_bus_message_append(m, "ad", 1, 1.0);
    if (r >= 0)
        r = mode.current
                ? sd_bus_message_append(m, "a{sv}", 2, "is-current", "b", 1, "is-preferred", "b", 1)
                : sd_bus_message_append(m, "a{sv}", 0);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendMonitorProperties(sd_bus_message* m, const Monitor& monitor)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "{sv}", "display-name", "s", monitor.connector);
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
    int r = sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "(ssss)", monitor.connector, "Fake", "Fake", "1");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "(siiddada{sv})");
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
    int r = sd_bus_message_open_container(m, 'r', "iiduba(ssss)a{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "iidub", logical.x, 0, 1.0, 0U, logical.primary ? 1 : 0);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "(ssss)");
    for (const char* connector : logical.connectors)
        if (r >= 0)
            r = sd_bus_message_append(m, "(ssss)", connector, "Fake", "Fake", "1");
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 0);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int GetCurrentState(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
{
    auto* fake = static_cast<Fake*>(userdata);
    if (fake->behaviour == "silent-state")
        return 1; // handled, never answered
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", fake->serial);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "((ssss)a(siiddada{sv})a{sv})");
    for (const Monitor& monitor : fake->monitors)
        if (r >= 0)
            r = AppendMonitor(reply, monitor);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(iiduba(ssss)a{sv})");
    for (const Logical& logical : fake->logical)
        if (r >= 0)
            r = AppendLogical(reply, logical);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "a{sv}", 1, "layout-mode", "u", 1U);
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

// " CONNECTOR=MODE[,KEY=VALUE...]" for one monitor of the configuration.
bool ReadMonitor(sd_bus_message* call, std::string* text)
{
    const char* connector = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(call, "ss", &connector, &mode) < 0 ||
        sd_bus_message_enter_container(call, 'a', "{sv}") <= 0)
        return false;
    *text += std::string(" ") + connector + "=" + mode;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(call, 'e', "sv")) > 0)
        if (!ReadProperty(call, text) || sd_bus_message_exit_container(call) < 0)
            return false;
    return entered == 0 && sd_bus_message_exit_container(call) >= 0;
}

// Every monitor of the configuration, logical monitor by logical monitor.
std::string Monitors(sd_bus_message* call)
{
    std::string text;
    if (sd_bus_message_enter_container(call, 'a', "(iiduba(ssa{sv}))") <= 0)
        return " ?";
    while (sd_bus_message_enter_container(call, 'r', "iiduba(ssa{sv})") > 0) {
        if (sd_bus_message_skip(call, "iidub") < 0 ||
            sd_bus_message_enter_container(call, 'a', "(ssa{sv})") <= 0)
            return text + " ?";
        while (sd_bus_message_enter_container(call, 'r', "ssa{sv}") > 0)
            if (!ReadMonitor(call, &text) || sd_bus_message_exit_container(call) < 0)
                return text + " ?";
        if (sd_bus_message_exit_container(call) < 0 || sd_bus_message_exit_container(call) < 0)
            return text + " ?";
    }
    return text;
}

int ApplyMonitorsConfig(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    auto* fake = static_cast<Fake*>(userdata);
    unsigned serial = 0;
    unsigned method = 0;
    if (sd_bus_message_read(call, "uu", &serial, &method) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable");
    std::printf("apply %u %u%s\n", serial, method, Monitors(call).c_str());
    std::fflush(stdout);
    ++fake->applies;
    if (fake->behaviour == "silent-apply")
        return 1;
    const bool stale = fake->behaviour == "stale-always" ||
                       (fake->behaviour == "stale-once" && fake->applies == 1);
    if (stale || serial != fake->serial) {
        ++fake->serial;
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "The requested configuration is based on stale information");
    }
    if (fake->behaviour == "invalid-mode")
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "Invalid mode '1024x768@60.000' specified");
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCurrentState", "", "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}",
                  GetCurrentState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyMonitorsConfig", "uua(iiduba(ssa{sv}))a{sv}", "", ApplyMonitorsConfig,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// The Wayland clients' requests, and their answers sent at once.
int DispatchWayland(sd_event_source* /*source*/, int /*fd*/, uint32_t /*events*/, void* userdata)
{
    auto* display = static_cast<wl_display*>(userdata);
    if (wl_event_loop_dispatch(wl_display_get_event_loop(display), 0) < 0)
        return -1;
    wl_display_flush_clients(display);
    return 0;
}

bool OwnTheName(Fake* fake, sd_event* event, sd_bus** bus)
{
    return sd_bus_open_user(bus) >= 0 &&
           sd_bus_add_object_vtable(*bus, nullptr, "/org/gnome/Mutter/DisplayConfig", Name, Vtable,
                                    fake) >= 0 &&
           sd_bus_request_name(*bus, Name, 0) >= 0 && sd_bus_attach_event(*bus, event, 0) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    Fake fake;
    fake.behaviour = argc > 1 ? argv[1] : "";
    Describe(&fake);
    wl_display* display = wl_display_create();
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (display == nullptr || wl_display_add_socket(display, nullptr) != 0 ||
        sd_event_new(&event) < 0 ||
        sd_event_add_io(event, nullptr, wl_event_loop_get_fd(wl_display_get_event_loop(display)),
                        EPOLLIN, DispatchWayland, display) < 0)
        return 1;
    if (fake.behaviour != "not-owner" && !OwnTheName(&fake, event, &bus))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return sd_event_loop(event) < 0 ? 1 : 0;
}
