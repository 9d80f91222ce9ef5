// Monitors of several modes on a headless mutter (50 and later), whose
// --virtual-monitor gives each monitor one mode only: one ScreenCast session
// records a virtual monitor for each argument, made from its modes
// ("WxH@HZ:WxH@HZ...", the first the preferred, which it shows first), as a
// remote desktop's client would. mutter keeps the monitors while the session
// lasts, and the session while this process's connection does: it prints
// "ready" once the session has started, and ends, stopping the session, when
// its standard input closes. The bus is the session bus
// (DBUS_SESSION_BUS_ADDRESS); mutter needs PipeWire running for the session.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

struct Mode {
    unsigned width;
    unsigned height;
    double hertz;
};

// "WxH@HZ:WxH@HZ..." into its modes; false where it is not that.
bool ReadModes(const char* text, std::vector<Mode>* modes)
{
    for (;;) {
        Mode mode{};
        int used = 0;
        if (std::sscanf(text, "%ux%u@%lf%n", &mode.width, &mode.height, &mode.hertz, &used) != 3) {
            return false;
        }
        modes->push_back(mode);
        text += used;
        if (*text == '\0') {
            return true;
        }
        if (*text++ != ':') {
            return false;
        }
    }
}

int Fail(const char* what, int r, const sd_bus_error* error)
{
    std::fprintf(stderr, "screen_cast_monitor: %s: %s\n", what,
                 error != nullptr && sd_bus_error_is_set(error) ? error->message
                                                                : std::strerror(-r));
    return 1;
}

// RecordVirtual's properties: "modes" (aa{sv}: "size" (uu), "refresh-rate" d,
// "is-preferred" b, one of them preferred) and "is-platform", so that mutter
// counts it as a monitor of the desktop, not as a shared screen.
int AppendProperties(sd_bus_message* m, const std::vector<Mode>& modes)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    r = r < 0 ? r : sd_bus_message_append(m, "{sv}", "is-platform", "b", 1);
    r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
    r = r < 0 ? r : sd_bus_message_append(m, "s", "modes");
    r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "aa{sv}");
    r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "a{sv}");
    for (std::size_t i = 0; r >= 0 && i < modes.size(); ++i) {
        r = sd_bus_message_append(m, "a{sv}", 3, "size", "(uu)", modes[i].width, modes[i].height,
                                  "refresh-rate", "d", modes[i].hertz, "is-preferred", "b",
                                  i == 0 ? 1 : 0);
    }
    for (int level = 0; r >= 0 && level < 4; ++level) {
        r = sd_bus_message_close_container(m);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::vector<Mode>> monitors(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (!ReadModes(argv[i + 1], &monitors[i])) {
            monitors.clear();
            break;
        }
    }
    if (monitors.empty()) {
        std::fprintf(stderr, "usage: screen_cast_monitor WxH@HZ[:WxH@HZ...]...\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        return Fail("the session bus", r, nullptr);
    }
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its compound literal
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(bus, kService, "/org/gnome/Mutter/ScreenCast", kService, "CreateSession",
                           &error, &reply, "a{sv}", 0);
    if (r < 0) {
        return Fail("CreateSession", r, &error);
    }
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    if (r < 0) {
        return Fail("CreateSession's reply", r, nullptr);
    }
    const std::string session = path;
    sd_bus_message_unref(reply);
    const std::string interface = std::string(kService) + ".Session";
    for (const std::vector<Mode>& modes : monitors) {
        sd_bus_message* call = nullptr;
        r = sd_bus_message_new_method_call(bus, &call, kService, session.c_str(), interface.c_str(),
                                           "RecordVirtual");
        r = r < 0 ? r : AppendProperties(call, modes);
        r = r < 0 ? r : sd_bus_call(bus, call, 0, &error, nullptr);
        sd_bus_message_unref(call);
        if (r < 0) {
            return Fail("RecordVirtual", r, &error);
        }
    }
    r = sd_bus_call_method(bus, kService, session.c_str(), interface.c_str(), "Start", &error,
                           nullptr, "");
    if (r < 0) {
        return Fail("Start", r, &error);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The connection stays open, unread, until standard input closes.
    while (std::fgetc(stdin) != EOF) {
    }
    sd_bus_call_method(bus, kService, session.c_str(), interface.c_str(), "Stop", &error, nullptr,
                       "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return 0;
}
