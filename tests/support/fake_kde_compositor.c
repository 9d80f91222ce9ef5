/* A compositor that speaks KDE's output device and management protocols with
 * outputs of several modes, which KWin's virtual outputs never offer. It
 * serves the scenario its last argument names on the socket "fake-kde" in
 * XDG_RUNTIME_DIR, writes every configuration request it takes on standard
 * output, a line each, and "ready" once it listens. Its devices are globals
 * (KWin 6.6 and earlier), or with "--registry" first, announced through the
 * device registry at version 21, as KWin 6.7 does. A mode set that was removed,
 * or whose object its device has since replaced, is written "(removed)".
 *   ordered: DP-1 at 0,0 and HDMI-1 at 1920,0; the output order puts HDMI-1
 *            first, and a mode of HDMI-1's is removed as it is read. HDMI-1's
 *            1280x1024, the mode it shows, is marked preferred.
 *   unordered: the same outputs, no output order.
 *   refusing: as unordered, and every configuration fails.
 *   unscaled: as unordered, but no device ever tells its scale.
 *   applies: as unordered; a configuration is applied, its new state sent to
 *            every device bound, and "shows ..." written with what each
 *            device then shows.
 *   half-failed: as applies, but a device whose mode is to change fails,
 *            after those after it in the configuration were applied.
 *   late-modes: as unordered; DP-1 tells its state only 100 ms after it is
 *            bound, after the client's first round trip.
 *   virtual: as applies, with management 18; DP-1 takes custom modes and
 *            looks virtual: one mode of its own (1920x1080), a custom one
 *            (1366x768 at 59799 mHz), no physical size, an empty EDID.
 *            set_custom_modes replaces its custom modes, each made 100 mHz
 *            below the rate asked, and re-creates its mode objects.
 *   edid, sized, several: as virtual, but DP-1 has an EDID, a physical
 *            size, or its three modes of its own: a real monitor.
 *   virtual-failing: as virtual, but every configuration without custom
 *            modes fails.
 *   virtual-late: as virtual, but set_custom_modes is answered first, on its
 *            own, and the mode objects it re-creates follow 100 ms later.
 *   virtual-reduced: as virtual, its custom mode flagged reduced blanking.
 *   virtual-untold: as virtual, but DP-1 never tells its geometry nor its
 *            scale, its own mode its flags, nor its custom mode its size;
 *            HDMI-1 never tells it is enabled, nor its 800x600 its rate.
 *   incapable: as virtual, but DP-1 does not say it takes custom modes.
 *   virtual-unmade: as virtual, but set_custom_modes makes all but the last
 *            mode of its list.
 *   virtual-removed: as virtual, and DP-1 has a custom 1600x900 at 60000 mHz
 *            that is removed as it is read.
 *   virtual-mirrored: as virtual, but HDMI-1 mirrors DP-1: at 0,0, showing
 *            1920x1080 in place of 1280x1024, and listing 1600x900 in place
 *            of 800x600; set_custom_modes re-creates the mode objects of
 *            every device.
 *   reordered: as unordered, with an output order told twice: DP-1 first,
 *            then a new one naming first an output no device has, then
 *            HDMI-1 and DP-1.
 *   dark: as unordered, but HDMI-1 is disabled.
 *   crowded: as unordered, but DP-1 tells 1025 more modes.
 *   twins: as applies, but DP-1's third mode is a twin of its second
 *            (1280x1024 at 60000 mHz, no flags), marked preferred.
 *   crowded-later: as applies, but once a configuration is applied DP-1 tells
 *            1025 more modes, with its new state and to every later binding.
 *   late-order: as unordered, with the output order of "ordered" told only
 *            100 ms after it is bound.
 *   newer: as ordered, each global offered one version past what the
 *            command speaks: the devices at 3, the order at 2, the
 *            management at 19.
 *   dies: as applies, but the stand-in exits as a configuration is applied.

 *   scaled-then-fails: as applies, but the first configuration also scales
 *            DP-1 by 2, and then fails.
 * In every scenario but refusing, a configuration that does not fail is
 * applied, its new state told before its answer, as KWin does. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wayland-server.h>

#include "stand_in.h"

#include "kde-output-device-v2-server-protocol.h"
#include "kde-output-management-v2-server-protocol.h"
#include "kde-output-order-v1-server-protocol.h"

enum { MODES = 8, BINDINGS = 16 };

struct mode {
    int32_t width, height, refresh;
    int removed;
    uint32_t flags;
    int preferred;
};

struct device {
    const char* name;
    int32_t x;
    struct mode modes[MODES];
    int count, current;
    int32_t scale;                              /* 24.8 fixed point */
    int pending_mode, pending_x, pending_scale; /* of the configuration being made */
    uint32_t capabilities;
    int32_t physical; /* width and height in mm; -1: none */
    const char* edid;
    struct mode custom[MODES]; /* a set_custom_modes being made */
    int custom_count;          /* -1: none */
};

static int is_custom_scenario(void);

/* The mode list being made, and the one mode it has the settings of. */
static struct mode list[MODES];
static int list_count;
static struct mode list_next;

/* A device bound by a client, with the mode objects it was sent. */
struct binding {
    struct device* device;
    struct wl_resource* resource;
    struct wl_resource* modes[MODES];
};

static struct binding bindings[BINDINGS];

static const char* scenario;
static int registry; /* announced through the registry, not as globals */
static int applies;  /* configurations applied so far */
static struct device devices[2] = {
    {.name = "DP-1",
     .x = 0,
     .modes = {{1920, 1080, 60000, 0, 0, 0},
               {1280, 1024, 60000, 0, 0, 0},
               {1024, 768, 60000, 0, 0, 0}},
     .count = 3,
     .custom_count = -1,
     .scale = 256},
    {.name = "HDMI-1",
     .x = 1920,
     .modes = {{1280, 1024, 60000, 0, 0, 0},
               {1024, 768, 60000, 0, 0, 0},
               {800, 600, 60000, 0, 0, 0}},
     .count = 3,
     .custom_count = -1,
     .scale = 256},
};

static const char* name_of(struct wl_resource* device)
{
    return ((struct device*)wl_resource_get_user_data(device))->name;
}

static void enable(struct wl_client* client, struct wl_resource* configuration,
                   struct wl_resource* device, int32_t on)
{
    (void)client, (void)configuration;
    say("enable %s %d", name_of(device), on);
}

static void set_mode(struct wl_client* client, struct wl_resource* configuration,
                     struct wl_resource* device, struct wl_resource* mode_resource)
{
    const struct mode* mode = wl_resource_get_user_data(mode_resource);
    (void)client, (void)configuration;
    struct device* shown = wl_resource_get_user_data(device);
    /* One of the device's mode objects as last sent, else one taken back. */
    int live = 0;
    for (int b = 0; b < BINDINGS; ++b)
        for (int i = 0; bindings[b].resource == device && i < MODES; ++i)
            live = live || bindings[b].modes[i] == mode_resource;
    say("mode %s %dx%d@%d%s", name_of(device), mode->width, mode->height, mode->refresh,
        mode->removed || !live ? " (removed)" : "");
    shown->pending_mode = (int)(mode - shown->modes);
}

static void transform(struct wl_client* client, struct wl_resource* configuration,
                      struct wl_resource* device, int32_t value)
{
    (void)client, (void)configuration;
    say("transform %s %d", name_of(device), value);
}

static void position(struct wl_client* client, struct wl_resource* configuration,
                     struct wl_resource* device, int32_t x, int32_t y)
{
    (void)client, (void)configuration;
    say("position %s %d %d", name_of(device), x, y);
    ((struct device*)wl_resource_get_user_data(device))->pending_x = x;
}

static void scale(struct wl_client* client, struct wl_resource* configuration,
                  struct wl_resource* device, wl_fixed_t value)
{
    (void)client, (void)configuration;
    say("scale %s %.2f", name_of(device), wl_fixed_to_double(value));
    ((struct device*)wl_resource_get_user_data(device))->pending_scale = value;
}

static void tell_modes(struct binding* bound);

/* Whether the device tells 1025 modes past its own ("crowded", "crowded-later"). */
static int crowded(const struct device* device)
{
    return device == &devices[0] && (strcmp(scenario, "crowded") == 0 ||
                                     (strcmp(scenario, "crowded-later") == 0 && applies > 0));
}

static void tell_crowd(struct wl_resource* resource)
{
    for (int i = 0; i < 1025; ++i) {
        struct wl_resource* m = wl_resource_create(wl_resource_get_client(resource),
                                                   &kde_output_device_mode_v2_interface,
                                                   wl_resource_get_version(resource), 0);
        kde_output_device_v2_send_mode(resource, m);
        kde_output_device_mode_v2_send_size(m, 640, 480 + i);
        kde_output_device_mode_v2_send_refresh(m, 60000);
    }
}

static void send_state(const struct binding* bound)
{
    const struct device* device = bound->device;
    kde_output_device_v2_send_geometry(bound->resource, device->x, 0, device->physical,
                                       device->physical, 0, "fake", "fake", 0);
    kde_output_device_v2_send_current_mode(bound->resource, bound->modes[device->current]);
    if (strcmp(scenario, "unscaled") != 0)
        kde_output_device_v2_send_scale(bound->resource, device->scale);
    if (crowded(device))
        tell_crowd(bound->resource);
    kde_output_device_v2_send_done(bound->resource);
}

/* Commits the configuration, the last device first; in "half-failed", up to
 * the first whose mode is to change. */
static int commit(void)
{
    int failed = 0;
    char line[256] = "shows";
    for (int i = 1; i >= 0 && !failed; --i) {
        struct device* device = &devices[i];
        failed = strcmp(scenario, "half-failed") == 0 && device->pending_mode != device->current;
        if (failed)
            break;
        device->current = device->pending_mode;
        device->x = device->pending_x;
        device->scale = device->pending_scale;
        if (strcmp(scenario, "scaled-then-fails") == 0 && applies == 1 && i == 0) {
            device->scale = 2 * 256;
            failed = 1;
        }
    }
    for (int b = 0; b < BINDINGS; ++b)
        if (bindings[b].resource != NULL)
            send_state(&bindings[b]);
    for (int i = 0; i < 2; ++i) {
        const struct mode* mode = &devices[i].modes[devices[i].current];
        size_t used = strlen(line);
        snprintf(line + used, sizeof line - used, " %s %dx%d@%d %d,0", devices[i].name, mode->width,
                 mode->height, mode->refresh, devices[i].x);
        if (devices[i].scale != 256) {
            used = strlen(line);
            snprintf(line + used, sizeof line - used, " x%.2f",
                     wl_fixed_to_double(devices[i].scale));
        }
    }
    if (strcmp(scenario, "applies") == 0 || strcmp(scenario, "half-failed") == 0 ||
        strcmp(scenario, "scaled-then-fails") == 0 || is_custom_scenario())
        say("%s", line);
    return !failed;
}

/* Its custom modes replaced by the list (each made 100 mHz lower, as KWin
 * moves rates), the current one kept by its size and rate; every mode
 * object removed and sent again. */
static void replace_custom_modes(struct device* device)
{
    const struct mode shown = device->modes[device->current];
    int kept = 0;
    for (int i = 0; i < device->count; ++i)
        if (!(device->modes[i].flags & KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_CUSTOM))
            device->modes[kept++] = device->modes[i];
    const int made =
        strcmp(scenario, "virtual-unmade") == 0 ? device->custom_count - 1 : device->custom_count;
    for (int i = 0; i < made && kept < MODES; ++i) {
        device->modes[kept] = device->custom[i];
        device->modes[kept].refresh -= 100;
        device->modes[kept++].flags = KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_CUSTOM;
    }
    device->count = kept;
    device->current = 0;
    for (int i = 0; i < kept; ++i)
        if (device->modes[i].width == shown.width && device->modes[i].height == shown.height &&
            device->modes[i].refresh == shown.refresh)
            device->current = i;
    device->pending_mode = device->current;
    device->custom_count = -1;
    for (int b = 0; b < BINDINGS; ++b) {
        if (bindings[b].resource == NULL ||
            (bindings[b].device != device && strcmp(scenario, "virtual-mirrored") != 0))
            continue;
        for (int i = 0; i < MODES; ++i)
            if (bindings[b].modes[i] != NULL) {
                kde_output_device_mode_v2_send_removed(bindings[b].modes[i]);
                bindings[b].modes[i] = NULL;
            }
        tell_modes(&bindings[b]);
    }
}

static int is_custom_scenario(void)
{
    return strcmp(scenario, "virtual") == 0 || strcmp(scenario, "edid") == 0 ||
           strcmp(scenario, "sized") == 0 || strcmp(scenario, "several") == 0 ||
           strcmp(scenario, "virtual-failing") == 0 || strcmp(scenario, "virtual-late") == 0 ||
           strcmp(scenario, "virtual-reduced") == 0 || strcmp(scenario, "virtual-untold") == 0 ||
           strcmp(scenario, "incapable") == 0 || strcmp(scenario, "virtual-unmade") == 0 ||
           strcmp(scenario, "virtual-removed") == 0 || strcmp(scenario, "virtual-mirrored") == 0;
}

static void apply(struct wl_client* client, struct wl_resource* configuration)
{
    say("apply");
    if (strcmp(scenario, "dies") == 0)
        exit(0);
    for (int i = 0; i < 2; ++i)
        if (devices[i].custom_count >= 0) {
            if (strcmp(scenario, "virtual-late") == 0) {
                /* Blocking, so the client's round trip is answered after them. */
                const struct timespec later = {.tv_nsec = 100000000L};
                kde_output_configuration_v2_send_applied(configuration);
                wl_client_flush(client);
                nanosleep(&later, NULL);
                replace_custom_modes(&devices[i]);
                return;
            }
            replace_custom_modes(&devices[i]);
            kde_output_configuration_v2_send_applied(configuration);
            return;
        }
    ++applies;
    if (strcmp(scenario, "refusing") == 0 || strcmp(scenario, "virtual-failing") == 0 || !commit())
        kde_output_configuration_v2_send_failed(configuration);
    else
        kde_output_configuration_v2_send_applied(configuration);
}

static void overscan(struct wl_client* client, struct wl_resource* configuration,
                     struct wl_resource* device, uint32_t value)
{
    (void)client, (void)configuration, (void)value;
    say("overscan %s", name_of(device));
}

static void policy(struct wl_client* client, struct wl_resource* configuration,
                   struct wl_resource* device, uint32_t value)
{
    (void)client, (void)configuration, (void)value;
    say("policy %s", name_of(device));
}

static void primary(struct wl_client* client, struct wl_resource* configuration,
                    struct wl_resource* device)
{
    (void)client, (void)configuration;
    say("primary %s", name_of(device));
}

static void set_custom_modes(struct wl_client* client, struct wl_resource* configuration,
                             struct wl_resource* device_resource, struct wl_resource* modes)
{
    struct device* device = wl_resource_get_user_data(device_resource);
    char line[256];
    int used = snprintf(line, sizeof line, "set_custom_modes %s", device->name);
    (void)client, (void)configuration, (void)modes;
    for (int i = 0; i < list_count; ++i) {
        device->custom[i] = list[i];
        used += snprintf(line + used, sizeof line - (size_t)used, " %dx%d@%d", list[i].width,
                         list[i].height, list[i].refresh);
    }
    device->custom_count = list_count;
    say("%s", line);
}

static void list_resolution(struct wl_client* client, struct wl_resource* resource, uint32_t width,
                            uint32_t height)
{
    (void)client, (void)resource;
    list_next.width = (int32_t)width;
    list_next.height = (int32_t)height;
}

static void list_rate(struct wl_client* client, struct wl_resource* resource, uint32_t rate)
{
    (void)client, (void)resource;
    list_next.refresh = (int32_t)rate;
}

static void list_blanking(struct wl_client* client, struct wl_resource* resource, uint32_t reduced)
{
    (void)client, (void)resource, (void)reduced;
}

static void list_add(struct wl_client* client, struct wl_resource* resource)
{
    (void)client, (void)resource;
    if (list_count < MODES)
        list[list_count++] = list_next;
}

static const struct kde_mode_list_v2_interface list_requests = {
    .destroy = destroy_resource,
    .add_mode = list_add,
    .set_resolution = list_resolution,
    .set_refresh_rate = list_rate,
    .set_reduced_blanking = list_blanking,
};

static void create_mode_list(struct wl_client* client, struct wl_resource* management, uint32_t id)
{
    struct wl_resource* made = wl_resource_create(client, &kde_mode_list_v2_interface,
                                                  wl_resource_get_version(management), id);
    wl_resource_set_implementation(made, &list_requests, NULL, NULL);
    list_count = 0;
}

static const struct kde_output_configuration_v2_interface configuration_requests = {
    .enable = enable,
    .mode = set_mode,
    .transform = transform,
    .position = position,
    .scale = scale,
    .apply = apply,
    .destroy = destroy_resource,
    .overscan = overscan,
    .set_vrr_policy = policy,
    .set_rgb_range = policy,
    .set_primary_output = primary,
    .set_priority = overscan,
    .set_custom_modes = set_custom_modes,
};

static void create_configuration(struct wl_client* client, struct wl_resource* management,
                                 uint32_t id)
{
    struct wl_resource* configuration = wl_resource_create(
        client, &kde_output_configuration_v2_interface, wl_resource_get_version(management), id);
    wl_resource_set_implementation(configuration, &configuration_requests, NULL, NULL);
    say("create_configuration");
    for (int i = 0; i < 2; ++i) {
        devices[i].pending_mode = devices[i].current;
        devices[i].pending_x = devices[i].x;
        devices[i].pending_scale = devices[i].scale;
    }
}

static const struct kde_output_management_v2_interface management_requests = {
    .create_configuration = create_configuration,
    .create_mode_list = create_mode_list,
};

static void bind_management(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* management =
        wl_resource_create(client, &kde_output_management_v2_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(management, &management_requests, NULL, NULL);
}

/* cppcheck-suppress constParameter ; libwayland's destructor type */
static void unbind_device(struct wl_resource* resource)
{
    for (int b = 0; b < BINDINGS; ++b)
        if (bindings[b].resource == resource)
            bindings[b].resource = NULL;
}

/* Its mode objects, each made anew, and which is current. */
static void tell_modes(struct binding* bound)
{
    struct device* device = bound->device;
    struct wl_resource* resource = bound->resource;
    struct wl_resource* current = NULL;
    for (int i = 0; i < device->count; ++i) {
        struct mode* mode = &device->modes[i];
        struct wl_resource* m = wl_resource_create(wl_resource_get_client(resource),
                                                   &kde_output_device_mode_v2_interface,
                                                   wl_resource_get_version(resource), 0);
        wl_resource_set_implementation(m, NULL, mode, NULL);
        bound->modes[i] = m;
        kde_output_device_v2_send_mode(resource, m);
        if (strcmp(scenario, "virtual-untold") != 0 || device != &devices[0] || i != 1)
            kde_output_device_mode_v2_send_size(m, mode->width, mode->height);
        if (strcmp(scenario, "virtual-untold") != 0 || device != &devices[1] || i != 2)
            kde_output_device_mode_v2_send_refresh(m, mode->refresh);
        const int untold = strcmp(scenario, "virtual-untold") == 0;
        if (wl_resource_get_version(m) >= KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_SINCE_VERSION &&
            (!untold || device != &devices[0] || i != 0))
            kde_output_device_mode_v2_send_flags(m, mode->flags);
        if (mode->preferred)
            kde_output_device_mode_v2_send_preferred(m);
        if (mode->removed)
            kde_output_device_mode_v2_send_removed(m);
        if (i == device->current)
            current = m;
    }
    kde_output_device_v2_send_current_mode(resource, current);
    if (crowded(device))
        tell_crowd(resource);
}

static void tell_device(struct binding* bound)
{
    struct device* device = bound->device;
    struct wl_resource* resource = bound->resource;
    int version = wl_resource_get_version(resource);
    if (strcmp(scenario, "virtual-untold") != 0 || device != &devices[0])
        kde_output_device_v2_send_geometry(resource, device->x, 0, device->physical,
                                           device->physical, 0, "fake", "fake", 0);
    tell_modes(bound);
    const int untold = strcmp(scenario, "virtual-untold") == 0;
    if (strcmp(scenario, "unscaled") != 0 && (!untold || device != &devices[0]))
        kde_output_device_v2_send_scale(resource, device->scale);
    if (!untold || device != &devices[1])
        kde_output_device_v2_send_enabled(resource,
                                          strcmp(scenario, "dark") != 0 || device != &devices[1]);
    if (device->edid != NULL)
        kde_output_device_v2_send_edid(resource, device->edid);
    if (version >= KDE_OUTPUT_DEVICE_V2_CAPABILITY_CUSTOM_MODES_SINCE_VERSION)
        kde_output_device_v2_send_capabilities(resource, device->capabilities);
    if (version >= KDE_OUTPUT_DEVICE_V2_NAME_SINCE_VERSION)
        kde_output_device_v2_send_name(resource, device->name);
    kde_output_device_v2_send_done(resource);
}

static int tell_late(void* data)
{
    struct binding* bound = data;
    if (bound->resource != NULL)
        tell_device(bound);
    return 0;
}

static const struct kde_output_device_v2_interface device_requests = {.release = destroy_resource};

/* A device bound as a global (id given), or made by the registry (id 0). */
static struct wl_resource* offer_device(struct wl_client* client, struct device* device,
                                        uint32_t version, uint32_t id)
{
    struct wl_resource* resource =
        wl_resource_create(client, &kde_output_device_v2_interface, (int)version, id);
    struct binding* bound = NULL;
    wl_resource_set_implementation(resource, &device_requests, device, unbind_device);
    for (int b = 0; b < BINDINGS && bound == NULL; ++b)
        if (bindings[b].resource == NULL)
            bound = &bindings[b];
    if (bound == NULL) {
        wl_client_post_no_memory(client);
        return NULL;
    }
    *bound = (struct binding){device, resource, {NULL}};
    return resource;
}

static void tell_first(struct binding* bound, struct wl_client* client)
{
    if (strcmp(scenario, "late-modes") == 0 && bound->device == &devices[0]) {
        struct wl_event_source* later = wl_event_loop_add_timer(
            wl_display_get_event_loop(wl_client_get_display(client)), tell_late, bound);
        wl_event_source_timer_update(later, 100);
        return;
    }
    tell_device(bound);
}

static struct binding* binding_of(const struct wl_resource* resource)
{
    for (int b = 0; b < BINDINGS; ++b)
        if (bindings[b].resource == resource)
            return &bindings[b];
    return NULL;
}

static void bind_device(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* resource = offer_device(client, data, version, id);
    if (resource != NULL)
        tell_first(binding_of(resource), client);
}

static void stop(struct wl_client* client, struct wl_resource* resource)
{
    (void)client;
    kde_output_device_registry_v2_send_finished(resource);
    wl_resource_destroy(resource);
}

static const struct kde_output_device_registry_v2_interface registry_requests = {.stop = stop};

/* Each device made at the registry's version and announced, then told. */
static void bind_registry(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* resource =
        wl_resource_create(client, &kde_output_device_registry_v2_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(resource, &registry_requests, NULL, NULL);
    if (version < 21) {
        wl_resource_post_error(resource, KDE_OUTPUT_DEVICE_REGISTRY_V2_ERROR_UNSUPPORTED_VERSION,
                               "bound below version 21");
        return;
    }
    for (int i = 0; i < 2; ++i) {
        struct wl_resource* device = offer_device(client, &devices[i], version, 0);
        if (device == NULL)
            return;
        kde_output_device_registry_v2_send_output(resource, device);
        tell_first(binding_of(device), client);
    }
}

static const struct kde_output_order_v1_interface order_requests = {.destroy = destroy_resource};

static int tell_order(void* data)
{
    struct wl_resource* order = data;
    kde_output_order_v1_send_output(order, "HDMI-1");
    kde_output_order_v1_send_output(order, "DP-1");
    kde_output_order_v1_send_done(order);
    return 0;
}

static void bind_order(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* order =
        wl_resource_create(client, &kde_output_order_v1_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(order, &order_requests, NULL, NULL);
    if (strcmp(scenario, "late-order") == 0) {
        struct wl_event_source* later = wl_event_loop_add_timer(
            wl_display_get_event_loop(wl_client_get_display(client)), tell_order, order);
        wl_event_source_timer_update(later, 100);
        return;
    }
    if (strcmp(scenario, "reordered") == 0) {
        kde_output_order_v1_send_output(order, "DP-1");
        kde_output_order_v1_send_output(order, "HDMI-1");
        kde_output_order_v1_send_done(order);
        kde_output_order_v1_send_output(order, "Virtual-9");
    }
    kde_output_order_v1_send_output(order, "HDMI-1");
    kde_output_order_v1_send_output(order, "DP-1");
    kde_output_order_v1_send_done(order);
}

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_create();
    registry = argc > 2 && strcmp(argv[1], "--registry") == 0;
    scenario = argc > 1 ? argv[argc - 1] : "";
    /* Past the versions of the protocol files, as a later compositor's. */
    struct wl_interface newer_order = kde_output_order_v1_interface;
    newer_order.version = 2;
    struct wl_interface newer_management = kde_output_management_v2_interface;
    newer_management.version = 19;
    const int newer = strcmp(scenario, "newer") == 0;
    if (strcmp(scenario, "ordered") == 0 || strcmp(scenario, "reordered") == 0 ||
        strcmp(scenario, "late-order") == 0 || newer) {
        if (strcmp(scenario, "ordered") == 0 || newer) {
            devices[1].modes[1].removed = 1; /* HDMI-1's 1024x768 */
            devices[1].modes[0].preferred = 1;
        }
        wl_global_create(display, newer ? &newer_order : &kde_output_order_v1_interface,
                         newer ? 2 : 1, NULL, bind_order);
    } else if (is_custom_scenario()) {
        struct device* dp = &devices[0];
        if (strcmp(scenario, "incapable") != 0)
            dp->capabilities = KDE_OUTPUT_DEVICE_V2_CAPABILITY_CUSTOM_MODES;
        dp->physical = strcmp(scenario, "sized") == 0 ? 300 : -1;
        /* KWin tells a virtual output's EDID too, empty. */
        dp->edid = strcmp(scenario, "edid") == 0 ? "AP///////wA=" : "";
        dp->count = strcmp(scenario, "several") == 0 ? 3 : 2;
        if (dp->count == 2) /* a custom mode the user made, listed as KWin lists it */
            dp->modes[1] =
                (struct mode){1366, 768, 59799, 0, KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_CUSTOM, 0};
        if (strcmp(scenario, "virtual-reduced") == 0)
            dp->modes[1].flags |= KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_REDUCED_BLANKING;
        if (strcmp(scenario, "virtual-mirrored") == 0) {
            devices[1].x = 0;
            devices[1].modes[0] = (struct mode){1920, 1080, 60000, 0, 0, 0};
            devices[1].modes[2] = (struct mode){1600, 900, 60000, 0, 0, 0};
        }
        if (strcmp(scenario, "virtual-removed") == 0)
            dp->modes[dp->count++] =
                (struct mode){1600, 900, 60000, 1, KDE_OUTPUT_DEVICE_MODE_V2_FLAGS_CUSTOM, 0};
    } else if (strcmp(scenario, "twins") == 0) {
        devices[0].modes[2] = (struct mode){1280, 1024, 60000, 0, 0, 1};
    } else if (strcmp(scenario, "unordered") != 0 && strcmp(scenario, "refusing") != 0 &&
               strcmp(scenario, "unscaled") != 0 && strcmp(scenario, "applies") != 0 &&
               strcmp(scenario, "half-failed") != 0 && strcmp(scenario, "late-modes") != 0 &&
               strcmp(scenario, "scaled-then-fails") != 0 && strcmp(scenario, "dark") != 0 &&
               strcmp(scenario, "crowded") != 0 && strcmp(scenario, "crowded-later") != 0 &&
               strcmp(scenario, "dies") != 0) {
        fprintf(stderr,
                "usage: fake_kde_compositor "
                "[--registry] ordered|unordered|refusing|unscaled|applies|half-failed|"
                "late-modes|virtual|edid|sized|several|virtual-failing|virtual-late|"
                "virtual-reduced|virtual-untold|incapable|virtual-unmade|"
                "virtual-removed|virtual-mirrored|reordered|dark|crowded|crowded-later|twins|"
                "late-order|"
                "newer|dies|"
                "scaled-then-fails\n");
        return 2;
    }
    if (registry)
        wl_global_create(display, &kde_output_device_registry_v2_interface, 21, NULL,
                         bind_registry);
    else
        for (int i = 0; i < 2; ++i)
            wl_global_create(display, &kde_output_device_v2_interface, newer ? 3 : 2, &devices[i],
                             bind_device);
    if (newer)
        wl_global_create(display, &newer_management, 19, NULL, bind_management);
    else
        wl_global_create(display, &kde_output_management_v2_interface,
                         is_custom_scenario() ? 18 : 1, NULL, bind_management);
    if (wl_display_add_socket(display, "fake-kde") != 0) {
        perror("fake_kde_compositor: socket");
        return 1;
    }
    say("ready");
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
