// A stand-in for mutter's DisplayConfig on a private bus, for the answers the
// real one gives only in a race or never on a nested compositor: a stale
// serial, an invalid mode, no reply at all. It owns the name, reports two
// monitors side by side, and prints one line per ApplyMonitorsConfig it gets:
// "apply SERIAL METHOD MODE-OF-THE-FIRST-MONITOR". Behaviour, from argv[1]:
//   stale-once    the first configuration is refused as stale (the serial moves)
//   stale-always  every configuration is refused as stale
//   invalid-mode  every configuration is refused: invalid mode
//   silent-apply  configurations get no reply
//   silent-state  GetCurrentState gets no reply
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

struct Fake {
    std::string behaviour;
    unsigned serial = 1;
    unsigned applies = 0;
};

const char* const Name = "org.gnome.Mutter.DisplayConfig";

int AppendMode(sd_bus_message* m, const char* id, int width, int height, bool current)
{
    int r = sd_bus_message_open_container(m, 'r', "siiddada{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "siidd", id, width, height, 60.0, 1.0);
    if (r >= 0)
        r = sd_bus_message_append(m, "ad", 1, 1.0);
    if (r >= 0)
        r = current
                ? sd_bus_message_append(m, "a{sv}", 2, "is-current", "b", 1, "is-preferred", "b", 1)
                : sd_bus_message_append(m, "a{sv}", 0);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendMonitor(sd_bus_message* m, const char* connector, bool large)
{
    int r = sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "(ssss)", connector, "Fake", "Fake", "1");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "(siiddada{sv})");
    if (r >= 0 && large)
        r = AppendMode(m, "1024x768@60.000", 1024, 768, false);
    if (r >= 0)
        r = AppendMode(m, "800x600@60.000", 800, 600, true);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 1, "display-name", "s", connector);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendLogical(sd_bus_message* m, int x, bool primary, const char* connector)
{
    return sd_bus_message_append(m, "(iiduba(ssss)a{sv})", x, 0, 1.0, 0U, primary ? 1 : 0, 1,
                                 connector, "Fake", "Fake", "1", 0);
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
    if (r >= 0)
        r = AppendMonitor(reply, "LVDS1", true);
    if (r >= 0)
        r = AppendMonitor(reply, "LVDS2", false);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(iiduba(ssss)a{sv})");
    if (r >= 0)
        r = AppendLogical(reply, 0, true, "LVDS1");
    if (r >= 0)
        r = AppendLogical(reply, 800, false, "LVDS2");
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "a{sv}", 1, "layout-mode", "u", 1U);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The first monitor's mode id in the configuration.
std::string FirstMode(sd_bus_message* call)
{
    const char* connector = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_enter_container(call, 'a', "(iiduba(ssa{sv}))") > 0 &&
        sd_bus_message_enter_container(call, 'r', "iiduba(ssa{sv})") > 0 &&
        sd_bus_message_skip(call, "iidub") >= 0 &&
        sd_bus_message_enter_container(call, 'a', "(ssa{sv})") > 0 &&
        sd_bus_message_read(call, "(ssa{sv})", &connector, &mode, 0) >= 0 && mode != nullptr)
        return mode;
    return "?";
}

int ApplyMonitorsConfig(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    auto* fake = static_cast<Fake*>(userdata);
    unsigned serial = 0;
    unsigned method = 0;
    if (sd_bus_message_read(call, "uu", &serial, &method) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable");
    std::printf("apply %u %u %s\n", serial, method, FirstMode(call).c_str());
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

} // namespace

int main(int argc, char** argv)
{
    Fake fake;
    fake.behaviour = argc > 1 ? argv[1] : "";
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/gnome/Mutter/DisplayConfig", Name, Vtable,
                                 &fake) < 0 ||
        sd_bus_request_name(bus, Name, 0) < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 1;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            return 1;
    }
}
