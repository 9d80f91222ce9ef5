/* A compositor that speaks KDE's output device and management protocols with
 * outputs of several modes, which KWin's virtual outputs never offer. It
 * serves the scenario its first argument names on the socket "fake-kde" in
 * XDG_RUNTIME_DIR, writes every configuration request it takes on standard
 * output, a line each, and "ready" once it listens.
 *   ordered: DP-1 at 0,0 and HDMI-1 at 1920,0; the output order puts HDMI-1
 *            first, and a mode of HDMI-1's is removed as it is read.
 *   unordered: the same outputs, no output order.
 *   refusing: as unordered, and every configuration fails. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <wayland-server.h>

#include "stand_in.h"

#include "kde-output-device-v2-server-protocol.h"
#include "kde-output-management-v2-server-protocol.h"
#include "kde-output-order-v1-server-protocol.h"

enum { MODES = 3 };

struct mode {
    int32_t width, height, refresh;
    int removed;
};

struct device {
    const char* name;
    int32_t x;
    struct mode modes[MODES];
    int count, current;
};

static const char* scenario;
static struct device devices[2] = {
    {"DP-1", 0, {{1920, 1080, 60000, 0}, {1280, 1024, 60000, 0}, {1024, 768, 60000, 0}}, 3, 0},
    {"HDMI-1", 1920, {{1280, 1024, 60000, 0}, {1024, 768, 60000, 0}, {800, 600, 60000, 0}}, 3, 0},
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
    say("mode %s %dx%d@%d%s", name_of(device), mode->width, mode->height, mode->refresh,
        mode->removed ? " (removed)" : "");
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
}

static void scale(struct wl_client* client, struct wl_resource* configuration,
                  struct wl_resource* device, wl_fixed_t value)
{
    (void)client, (void)configuration;
    say("scale %s %.2f", name_of(device), wl_fixed_to_double(value));
}

static void apply(struct wl_client* client, struct wl_resource* configuration)
{
    (void)client;
    say("apply");
    if (strcmp(scenario, "refusing") == 0)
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

static const struct kde_output_configuration_v2_interface configuration_requests = {
    enable,           set_mode, transform, position, scale,   apply,
    destroy_resource, overscan, policy,    policy,   primary, overscan};

static void create_configuration(struct wl_client* client, struct wl_resource* management,
                                 uint32_t id)
{
    struct wl_resource* configuration = wl_resource_create(
        client, &kde_output_configuration_v2_interface, wl_resource_get_version(management), id);
    wl_resource_set_implementation(configuration, &configuration_requests, NULL, NULL);
    say("create_configuration");
}

static const struct kde_output_management_v2_interface management_requests = {create_configuration};

static void bind_management(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* management =
        wl_resource_create(client, &kde_output_management_v2_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(management, &management_requests, NULL, NULL);
}

static void bind_device(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct device* device = data;
    struct wl_resource* resource =
        wl_resource_create(client, &kde_output_device_v2_interface, (int)version, id);
    struct wl_resource* current = NULL;
    wl_resource_set_implementation(resource, NULL, device, NULL);
    kde_output_device_v2_send_geometry(resource, device->x, 0, 0, 0, 0, "fake", "fake", 0);
    for (int i = 0; i < device->count; ++i) {
        struct mode* mode = &device->modes[i];
        struct wl_resource* m =
            wl_resource_create(client, &kde_output_device_mode_v2_interface, 1, 0);
        wl_resource_set_implementation(m, NULL, mode, NULL);
        kde_output_device_v2_send_mode(resource, m);
        kde_output_device_mode_v2_send_size(m, mode->width, mode->height);
        kde_output_device_mode_v2_send_refresh(m, mode->refresh);
        if (mode->removed)
            kde_output_device_mode_v2_send_removed(m);
        if (i == device->current)
            current = m;
    }
    kde_output_device_v2_send_current_mode(resource, current);
    kde_output_device_v2_send_scale(resource, wl_fixed_from_int(1));
    kde_output_device_v2_send_enabled(resource, 1);
    if (version >= KDE_OUTPUT_DEVICE_V2_NAME_SINCE_VERSION)
        kde_output_device_v2_send_name(resource, device->name);
    kde_output_device_v2_send_done(resource);
}

static const struct kde_output_order_v1_interface order_requests = {destroy_resource};

static void bind_order(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* order =
        wl_resource_create(client, &kde_output_order_v1_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(order, &order_requests, NULL, NULL);
    kde_output_order_v1_send_output(order, "HDMI-1");
    kde_output_order_v1_send_output(order, "DP-1");
    kde_output_order_v1_send_done(order);
}

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_create();
    scenario = argc > 1 ? argv[1] : "";
    if (strcmp(scenario, "ordered") == 0) {
        devices[1].modes[1].removed = 1; /* HDMI-1's 1024x768 */
        wl_global_create(display, &kde_output_order_v1_interface, 1, NULL, bind_order);
    } else if (strcmp(scenario, "unordered") != 0 && strcmp(scenario, "refusing") != 0) {
        fprintf(stderr, "usage: fake_kde_compositor ordered|unordered|refusing\n");
        return 2;
    }
    for (int i = 0; i < 2; ++i)
        wl_global_create(display, &kde_output_device_v2_interface, 2, &devices[i], bind_device);
    wl_global_create(display, &kde_output_management_v2_interface, 1, NULL, bind_management);
    if (wl_display_add_socket(display, "fake-kde") != 0) {
        perror("fake_kde_compositor: socket");
        return 1;
    }
    say("ready");
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
