/* A compositor that speaks the wlroots output-management protocol the way
 * this machine's sway never does: it withdraws a mode while it is read, loses
 * an output between a reading and its configuration, or, as older wlroots
 * compositors do, shows a headless output it reports disabled through a
 * wl_output that names itself only through its xdg_output, or withdraws its
 * output manager as it cancels a configuration. It also lists
 * heads as newer wlroots compositors and phoc do: virtual ones that echo the
 * custom mode they show as their one mode, and DRM-like ones whose one mode
 * is marked preferred or that report a physical size. It serves the
 * scenario its first argument names on the socket "fake-wlr" in
 * XDG_RUNTIME_DIR, writes every request it takes on standard output, a line
 * each (binding a wl_output or the xdg_output manager included), and "ready"
 * once it listens. A request sway would refuse is written "error ...", and
 * the client is disconnected with a protocol error, as sway does.
 *   applies: OUT-0 (800x600) and OUT-1 (1024x768) right of it; a
 *            configuration is applied, its new state sent, and "shows ..."
 *            written with what each head then shows.
 *   half-failed: as applies, but a head whose mode is to change fails, after
 *            the heads before it in the configuration were applied.
 *   removed-early: OUT-1 is removed before the first done.
 *   flood: one head, 2048 modes, then its position again and again, and never
 *            a done.
 *   too-many-modes: one head, and 1025 more modes of it before the done.
 *   too-many-heads: one head, and 64 more before the done, disabled.
 *   dark-told: as applies, but OUT-1 says it is disabled while it tells its
 *            current mode, and has no wl_output.
 *   crowded-later: as applies, but once a configuration is applied OUT-0
 *            tells 1025 more modes, with its new state and to every later
 *            binding.
 *   endless: one head, then its position again and again, as fast as the
 *            socket takes it, and never a done.
 *   many-globals: one head, and past its output manager 1100 more globals.
 *   raw-name: one head named with raw C1 bytes, which are not UTF-8.
 *   headless-newer-xdg: as headless-v3, the xdg_output manager offered at
 *            version 4, one past the last published, as a compositor built
 *            on a later xdg-output would.
 *   headless-newer-manager: as headless-v3, the output manager offered at
 *            version 4, as every other scenario offers it (sway 1.10 does;
 *            sway 1.7, whose headless heads these are, offers 2).
 *   headless-manager-v3: as headless-v3, the output manager offered at
 *            version 3.
 *   headless-newer-output: as headless-v3, the wl_output offered at
 *            version 5, one past the last published, and naming itself.
 *   headless-alone: as headless-v3, but at 200,0, the wl_output at
 *            version 4, naming itself, and no xdg_output manager.
 *   headless-pair: as headless-v3, with HEADLESS-2 right of HEADLESS-1;
 *            each wl_output's geometry says 0,0, as wlroots' does, and a
 *            change tells the xdg_output's position and size, then the
 *            geometry.
 *   untold: OUT-0 with a preferred 800x600 (shown), a mode that tells no
 *            size and 640x480 with no rate, and no position, transform nor
 *            scale, while its wl_output says it is turned by 90 degrees;
 *            right of it OUT-1, which never tells it is enabled.
 *   headless-silent: as headless-alone, but its wl_output tells its name
 *            alone.
 *   headless-physical: as headless-v3, its head also telling a physical size.
 *   tiny: one head of a physical size, with one mode, 1x1, shown.
 *   dies: as applies, but the stand-in exits as a configuration is applied.
 * Every other configuration is applied as sway 1.12 does: the heads' new
 * state and a done, then succeeded. Some compositors answer otherwise, each as
 * its own code reads; these scenarios start as "applies" does:
 *   unchanged: a done with the old state at once, then succeeded, nothing
 *            changed (Hyprland's monitor rules that did not take, niri's
 *            nested and headless back ends).
 *   another-mode: applied, but OUT-0 takes 640x480 whatever the first
 *            configuration asked; succeeded.
 *   late:    succeeded first, then the new state with no done (Hyprland).
 *   idle:    succeeded first, then the new state and its done from an idle
 *            callback (cosmic-comp).
 *   never:   applied and succeeded, the new state told only to clients that
 *            bind the manager afterwards.
 *   fails-after-all: every head applied, then failed.
 *   snapped: HEADLESS-1 as in "echoed", alone; a custom mode is snapped to the
 *            listed one of its size at the nearest rate, else failed and
 *            rolled back (cosmic-comp). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <wayland-server.h>

#include "stand_in.h"

#include "wlr-output-management-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

enum { MODES = 3, HEADS = 2, FLOOD = 1024 };

struct mode {
    int32_t width, height, refresh; /* refresh 0: no refresh event */
    int withdrawn, preferred;
    struct head* head;
};

struct head {
    const char* name;
    int32_t x;
    int32_t physical_width, physical_height; /* millimetres; 0: no physical_size event */
    struct mode modes[MODES];
    int count, current, unplugged, headless;
    struct wl_global* output;
    struct wl_resource* resource; /* as last sent, with its modes */
    struct wl_resource* mode_resources[MODES];
    int pending_mode, pending_x, configured; /* of the configuration being made */
    int pending_custom;                      /* a custom mode is to be set */
    int32_t custom_width, custom_height, custom_refresh;
    struct wl_list outputs;  /* the wl_output resources bound, by their links */
    struct wl_resource* xdg; /* its xdg_output last made */
};

static const char* scenario;
static int applies; /* configurations taken so far */
static struct head heads[HEADS];
static int head_count;
static uint32_t serial = 1;
static struct wl_list managers; /* the resources of every bound manager */
static struct wl_global* manager_global;
static struct wl_event_source* flooding;
static struct wl_resource* flooded; /* the head the flood goes to */

static struct head* head_of(struct wl_resource* resource)
{
    return wl_resource_get_user_data(resource);
}

static void set_mode(struct wl_client* client, struct wl_resource* configured,
                     struct wl_resource* mode_resource)
{
    struct head* head = head_of(configured);
    struct mode* mode = wl_resource_get_user_data(mode_resource);
    (void)client;
    if (mode == NULL || mode->withdrawn || mode->head != head) {
        say("error set_mode %s: not one of its modes", head->name);
        wl_resource_post_error(configured, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_MODE,
                               "not one of this head's modes");
        return;
    }
    say("set_mode %s %dx%d@%d", head->name, mode->width, mode->height, mode->refresh);
    head->pending_mode = (int)(mode - head->modes);
    head->pending_custom = 0;
}

static void set_custom_mode(struct wl_client* client, struct wl_resource* configured, int32_t width,
                            int32_t height, int32_t refresh)
{
    struct head* head = head_of(configured);
    (void)client;
    say("set_custom_mode %s %dx%d@%d", head->name, width, height, refresh);
    head->pending_custom = 1;
    head->custom_width = width;
    head->custom_height = height;
    head->custom_refresh = refresh;
}

static void set_position(struct wl_client* client, struct wl_resource* configured, int32_t x,
                         int32_t y)
{
    (void)client;
    say("set_position %s %d %d", head_of(configured)->name, x, y);
    head_of(configured)->pending_x = x;
}

/* Written only where it turns the head, which no other scenario asks. */
static void set_transform(struct wl_client* client, struct wl_resource* configured,
                          int32_t transform)
{
    (void)client;
    if (transform != WL_OUTPUT_TRANSFORM_NORMAL)
        say("set_transform %s %d", head_of(configured)->name, transform);
}

static void set_scale(struct wl_client* client, struct wl_resource* configured, wl_fixed_t scale)
{
    (void)client, (void)configured, (void)scale;
}

static const struct zwlr_output_configuration_head_v1_interface configured_head = {
    .set_mode = set_mode,
    .set_custom_mode = set_custom_mode,
    .set_position = set_position,
    .set_transform = set_transform,
    .set_scale = set_scale,
};

static void enable_head(struct wl_client* client, struct wl_resource* configuration, uint32_t id,
                        struct wl_resource* head_resource)
{
    struct head* head = head_of(head_resource);
    struct wl_resource* configured =
        wl_resource_create(client, &zwlr_output_configuration_head_v1_interface,
                           wl_resource_get_version(configuration), id);
    wl_resource_set_implementation(configured, &configured_head, head, NULL);
    say("enable_head %s", head->name);
    head->configured = 1;
    head->pending_mode = head->current;
    head->pending_x = head->x;
    head->pending_custom = 0;
}

static void disable_head(struct wl_client* client, struct wl_resource* configuration,
                         struct wl_resource* head_resource)
{
    (void)client, (void)configuration;
    say("disable_head %s", head_of(head_resource)->name);
}

static void send_done(void)
{
    ++serial;
    for (struct wl_list* link = managers.next; link != &managers; link = link->next)
        zwlr_output_manager_v1_send_done(wl_resource_from_link(link), serial);
}

static int is(const char* name)
{
    return strcmp(scenario, name) == 0;
}

/* The scenarios that write what they show after each configuration. */
static int says_shown(void)
{
    return is("applies") || is("half-failed") || is("unchanged") || is("another-mode") ||
           is("late") || is("idle") || is("never") || is("fails-after-all") || is("snapped");
}

/* The head's state to its last bound resource; a headless head's, reported
 * disabled, to its wl_outputs instead. */
/* Whether OUT-0 tells 1025 modes past its own. */
static int crowded(void)
{
    return is("too-many-modes") || (is("crowded-later") && applies > 0);
}

static void send_crowd(struct wl_resource* head)
{
    for (int i = 0; i < 1025; ++i) {
        struct wl_resource* m =
            wl_resource_create(wl_resource_get_client(head), &zwlr_output_mode_v1_interface,
                               wl_resource_get_version(head), 0);
        wl_resource_set_implementation(m, NULL, NULL, NULL);
        zwlr_output_head_v1_send_mode(head, m);
        zwlr_output_mode_v1_send_size(m, 640 + i, 480);
    }
}

static void send_state(struct head* head)
{
    const struct mode* mode = &head->modes[head->current];
    if (head->headless) {
        if (is("headless-pair") && head->xdg != NULL) {
            zxdg_output_v1_send_logical_position(head->xdg, head->x, 0);
            zxdg_output_v1_send_logical_size(head->xdg, mode->width, mode->height);
        }
        for (struct wl_list* link = head->outputs.next; link != &head->outputs; link = link->next) {
            struct wl_resource* output = wl_resource_from_link(link);
            if (is("headless-pair"))
                wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake",
                                        "fake", WL_OUTPUT_TRANSFORM_NORMAL);
            wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, mode->width, mode->height,
                                mode->refresh);
            if (wl_resource_get_version(output) >= WL_OUTPUT_DONE_SINCE_VERSION)
                wl_output_send_done(output);
        }
        return;
    }
    zwlr_output_head_v1_send_current_mode(head->resource, head->mode_resources[head->current]);
    zwlr_output_head_v1_send_position(head->resource, head->x, 0);
    if (head == &heads[0] && crowded())
        send_crowd(head->resource);
}

static void say_shown(void)
{
    char line[256] = "shows";
    if (!says_shown())
        return;
    for (int h = 0; h < head_count; ++h) {
        const struct mode* mode = &heads[h].modes[heads[h].current];
        size_t used = strlen(line);
        if (heads[h].unplugged)
            continue;
        snprintf(line + used, sizeof line - used, " %s %dx%d@%d %d,0", heads[h].name, mode->width,
                 mode->height, mode->refresh, heads[h].x);
    }
    say("%s", line);
}

/* The custom mode the head now shows, told as a new mode object in place of
 * the one it showed, as virtual heads echo theirs; "snapped": the listed mode
 * of that size at the nearest rate, or none. */
static int take_custom(struct head* head)
{
    struct mode* mode = &head->modes[head->current];
    if (is("snapped"))
        return mode->width == head->custom_width && mode->height == head->custom_height;
    mode->width = head->custom_width;
    mode->height = head->custom_height;
    mode->refresh = head->custom_refresh;
    if (head->headless)
        return 1;
    zwlr_output_mode_v1_send_finished(head->mode_resources[head->current]);
    struct wl_resource* m =
        wl_resource_create(wl_resource_get_client(head->resource), &zwlr_output_mode_v1_interface,
                           wl_resource_get_version(head->resource), 0);
    wl_resource_set_implementation(m, NULL, mode, NULL);
    head->mode_resources[head->current] = m;
    zwlr_output_head_v1_send_mode(head->resource, m);
    zwlr_output_mode_v1_send_size(m, mode->width, mode->height);
    if (mode->refresh != 0)
        zwlr_output_mode_v1_send_refresh(m, mode->refresh);
    return 1;
}

/* Commits the configuration's heads, the last first as sway 1.7 does; in
 * "half-failed", up to the first whose mode is to change. told: whether the
 * new state goes to the bound clients now. */
static int commit(int told)
{
    int failed = 0;
    for (int h = head_count - 1; h >= 0; --h) {
        struct head* head = &heads[h];
        if (!head->configured || head->unplugged)
            continue;
        if (is("half-failed") && head->pending_mode != head->current) {
            failed = 1;
            break;
        }
        if (head->pending_custom && !take_custom(head)) {
            failed = 1;
            break;
        }
        head->current = head->pending_mode;
        if (is("another-mode") && h == 0 && applies == 1)
            head->current = 2;
        head->x = head->pending_x;
        if (told)
            send_state(head);
    }
    if (told && !is("late"))
        send_done();
    say_shown();
    return !failed;
}

/* The new state of every head, and its done. */
static void tell(void* data)
{
    (void)data;
    for (int h = 0; h < head_count; ++h)
        if (!heads[h].unplugged)
            send_state(&heads[h]);
    send_done();
}

/* "unplugged": the second head goes between the first reading and its
 * configuration, which is cancelled; any later one succeeds. "manager-gone":
 * the output manager's global goes as the first configuration is cancelled. */
static void apply(struct wl_client* client, struct wl_resource* configuration)
{
    say("apply");
    ++applies;
    if (is("dies"))
        exit(0);
    if (is("manager-gone") && manager_global != NULL) {
        wl_global_destroy(manager_global);
        manager_global = NULL;
        zwlr_output_configuration_v1_send_cancelled(configuration);
        return;
    }
    if (is("unplugged") && !heads[1].unplugged) {
        struct head* gone = &heads[1];
        gone->unplugged = 1;
        for (int i = 0; i < gone->count; ++i)
            zwlr_output_mode_v1_send_finished(gone->mode_resources[i]);
        zwlr_output_head_v1_send_finished(gone->resource);
        wl_global_destroy(gone->output);
        send_done();
        zwlr_output_configuration_v1_send_cancelled(configuration);
        return;
    }
    if (is("unchanged")) {
        send_done();
        say_shown();
        zwlr_output_configuration_v1_send_succeeded(configuration);
        return;
    }
    if (is("late") || is("idle")) {
        commit(0);
        zwlr_output_configuration_v1_send_succeeded(configuration);
        if (is("late")) {
            for (int h = 0; h < head_count; ++h)
                send_state(&heads[h]);
        } else {
            wl_event_loop_add_idle(wl_display_get_event_loop(wl_client_get_display(client)), tell,
                                   NULL);
        }
        return;
    }
    if (is("fails-after-all")) {
        commit(1);
        zwlr_output_configuration_v1_send_failed(configuration);
        return;
    }
    if (!commit(!is("never"))) {
        /* Rolled back, as cosmic-comp does; nothing else was changed. */
        zwlr_output_configuration_v1_send_failed(configuration);
        return;
    }
    zwlr_output_configuration_v1_send_succeeded(configuration);
}

static void test(struct wl_client* client, struct wl_resource* configuration)
{
    (void)client;
    zwlr_output_configuration_v1_send_succeeded(configuration);
}

static const struct zwlr_output_configuration_v1_interface configuration_requests = {
    .enable_head = enable_head,
    .disable_head = disable_head,
    .apply = apply,
    .test = test,
    .destroy = destroy_resource,
};

static void create_configuration(struct wl_client* client, struct wl_resource* manager, uint32_t id,
                                 uint32_t given)
{
    struct wl_resource* configuration = wl_resource_create(
        client, &zwlr_output_configuration_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(configuration, &configuration_requests, NULL, NULL);
    say("create_configuration %u", given);
    for (int h = 0; h < head_count; ++h)
        heads[h].configured = 0;
}

static void stop(struct wl_client* client, struct wl_resource* manager)
{
    (void)client, (void)manager;
}

static const struct zwlr_output_manager_v1_interface manager_requests = {
    .create_configuration = create_configuration,
    .stop = stop,
};

static void send_head(struct wl_client* client, struct wl_resource* manager, struct head* head)
{
    int version = wl_resource_get_version(manager);
    struct wl_resource* resource =
        wl_resource_create(client, &zwlr_output_head_v1_interface, version, 0);
    struct wl_resource* current = NULL;
    wl_resource_set_implementation(resource, NULL, head, NULL);
    head->resource = resource;
    zwlr_output_manager_v1_send_head(manager, resource);
    zwlr_output_head_v1_send_name(resource, head->name);
    if (head->physical_width > 0)
        zwlr_output_head_v1_send_physical_size(resource, head->physical_width,
                                               head->physical_height);
    for (int i = 0; i < head->count; ++i) {
        struct mode* mode = &head->modes[i];
        struct wl_resource* m =
            wl_resource_create(client, &zwlr_output_mode_v1_interface, version, 0);
        wl_resource_set_implementation(m, NULL, mode, NULL);
        head->mode_resources[i] = m;
        zwlr_output_head_v1_send_mode(resource, m);
        if (head->headless)
            continue; /* one stand-in mode, with no size */
        if (!is("untold") || head != &heads[0] || i != 1)
            zwlr_output_mode_v1_send_size(m, mode->width, mode->height);
        if (mode->refresh != 0)
            zwlr_output_mode_v1_send_refresh(m, mode->refresh);
        if (mode->preferred)
            zwlr_output_mode_v1_send_preferred(m);
        if (i == head->current)
            current = m;
        if (mode->withdrawn)
            zwlr_output_mode_v1_send_finished(m);
    }
    if (head->headless) {
        zwlr_output_head_v1_send_enabled(resource, 0);
        return;
    }
    const int untold = is("untold") && head == &heads[0];
    if (!is("untold") || head == &heads[0])
        zwlr_output_head_v1_send_enabled(resource, !is("dark-told") || head != &heads[1]);
    zwlr_output_head_v1_send_current_mode(resource, current);
    if (!untold) {
        zwlr_output_head_v1_send_position(resource, head->x, 0);
        zwlr_output_head_v1_send_transform(resource, WL_OUTPUT_TRANSFORM_NORMAL);
        zwlr_output_head_v1_send_scale(resource, wl_fixed_from_int(1));
    }
}

/* A batch of events each millisecond, for ever: twice the modes a client
 * keeps at first, then events that make no object, so that the stand-in
 * itself does not grow. */
static int flood(void* data)
{
    static int ticks;
    struct wl_client* client = data;
    for (int i = 0; i < FLOOD; ++i) {
        if (ticks < 2) {
            struct wl_resource* m =
                wl_resource_create(client, &zwlr_output_mode_v1_interface, 2, 0);
            wl_resource_set_implementation(m, NULL, NULL, NULL);
            zwlr_output_head_v1_send_mode(flooded, m);
            zwlr_output_mode_v1_send_size(m, 640 + i, 480);
        } else {
            zwlr_output_head_v1_send_position(flooded, i, 0);
        }
    }
    ++ticks;
    wl_event_source_timer_update(flooding, 1);
    return 0;
}

/* Events without end: position events written straight to the socket, far
 * faster than a client dispatches them, for as long as it stays, so that it
 * always finds more waiting and only its own deadline can end its wait.
 * Written whole, waiting while the socket is full, so that this side never
 * drops the client either; the loop is given up to it until it goes. */
static int write_whole(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return 0;
        if (written < 0) {
            struct pollfd room = {fd, POLLOUT, 0};
            poll(&room, 1, 100);
            continue;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return 1;
}

static int trickle(void* data)
{
    struct wl_client* client = data;
    static uint32_t burst[4 * 1024];
    for (size_t i = 0; i < 1024; ++i) {
        burst[4 * i] = wl_resource_get_id(flooded);
        burst[4 * i + 1] = 16u << 16 | ZWLR_OUTPUT_HEAD_V1_POSITION;
        burst[4 * i + 2] = (uint32_t)i;
        burst[4 * i + 3] = 0;
    }
    wl_client_flush(client);
    while (write_whole(wl_client_get_fd(client), (const char*)burst, sizeof burst))
        ;
    return 0;
}

static void unbind_manager(struct wl_resource* manager)
{
    wl_list_remove(wl_resource_get_link(manager));
}

static void bind_manager(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* manager =
        wl_resource_create(client, &zwlr_output_manager_v1_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(manager, &manager_requests, NULL, unbind_manager);
    wl_list_insert(&managers, wl_resource_get_link(manager));
    for (int h = 0; h < head_count; ++h)
        if (!heads[h].unplugged)
            send_head(client, manager, &heads[h]);
    if (strcmp(scenario, "removed-early") == 0) {
        for (int i = 0; i < heads[1].count; ++i)
            zwlr_output_mode_v1_send_finished(heads[1].mode_resources[i]);
        zwlr_output_head_v1_send_finished(heads[1].resource);
    }
    for (int i = 0; strcmp(scenario, "too-many-heads") == 0 && i < 64; ++i) {
        struct wl_resource* head =
            wl_resource_create(client, &zwlr_output_head_v1_interface, (int)version, 0);
        wl_resource_set_implementation(head, NULL, NULL, NULL);
        zwlr_output_manager_v1_send_head(manager, head);
        zwlr_output_head_v1_send_name(head, "EXTRA");
        zwlr_output_head_v1_send_enabled(head, 0);
    }
    if (crowded())
        send_crowd(heads[0].resource);
    if (strcmp(scenario, "endless") == 0) {
        flooded = heads[0].resource;
        flooding = wl_event_loop_add_timer(wl_display_get_event_loop(wl_client_get_display(client)),
                                           trickle, client);
        wl_event_source_timer_update(flooding, 1);
        say("endless");
        return;
    }
    if (strcmp(scenario, "flood") == 0) {
        flooded = heads[0].resource;
        flooding = wl_event_loop_add_timer(wl_display_get_event_loop(wl_client_get_display(client)),
                                           flood, client);
        wl_event_source_timer_update(flooding, 1);
        say("flood");
        return;
    }
    zwlr_output_manager_v1_send_done(manager, serial);
}

static const struct wl_output_interface output_requests = {.release = destroy_resource};

static void unbind_output(struct wl_resource* output)
{
    wl_list_remove(wl_resource_get_link(output));
}

static void bind_output(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct head* head = data;
    struct mode* mode = &head->modes[head->current];
    struct wl_resource* output = wl_resource_create(client, &wl_output_interface, (int)version, id);
    wl_resource_set_implementation(output, &output_requests, head, unbind_output);
    wl_list_insert(&head->outputs, wl_resource_get_link(output));
    say("bind wl_output %s", head->name);
    if (is("headless-silent")) {
        wl_output_send_name(output, head->name);
        wl_output_send_done(output);
        return;
    }
    wl_output_send_geometry(output, is("headless-pair") ? 0 : head->x, 0, 0, 0,
                            WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake", "fake",
                            is("untold") && head == &heads[0] ? WL_OUTPUT_TRANSFORM_90
                                                              : WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, mode->width, mode->height, mode->refresh);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION)
        wl_output_send_name(output, head->name);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(output);
}

static const struct zxdg_output_v1_interface xdg_requests = {.destroy = destroy_resource};

static void get_xdg_output(struct wl_client* client, struct wl_resource* manager, uint32_t id,
                           struct wl_resource* output)
{
    struct head* head = wl_resource_get_user_data(output);
    struct mode* mode = &head->modes[head->current];
    int version = wl_resource_get_version(manager);
    struct wl_resource* xdg = wl_resource_create(client, &zxdg_output_v1_interface, version, id);
    wl_resource_set_implementation(xdg, &xdg_requests, head, NULL);
    head->xdg = xdg;
    zxdg_output_v1_send_logical_position(xdg, head->x, 0);
    zxdg_output_v1_send_logical_size(xdg, mode->width, mode->height);
    if (version >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION)
        zxdg_output_v1_send_name(xdg, head->name);
    if (wl_resource_get_version(output) >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(output);
}

static const struct zxdg_output_manager_v1_interface xdg_manager_requests = {
    .destroy = destroy_resource,
    .get_xdg_output = get_xdg_output,
};

static void bind_xdg_manager(struct wl_client* client, void* data, uint32_t version, uint32_t id)
{
    struct wl_resource* manager =
        wl_resource_create(client, &zxdg_output_manager_v1_interface, (int)version, id);
    (void)data;
    wl_resource_set_implementation(manager, &xdg_manager_requests, NULL, NULL);
    say("bind zxdg_output_manager_v1");
}

static struct head* add_head(const char* name, int32_t x, int current)
{
    struct head* head = &heads[head_count++];
    static const int32_t sizes[MODES][2] = {{800, 600}, {1024, 768}, {640, 480}};
    head->name = name;
    head->x = x;
    head->count = MODES;
    wl_list_init(&head->outputs);
    head->current = current;
    for (int i = 0; i < MODES; ++i)
        head->modes[i] = (struct mode){sizes[i][0], sizes[i][1], 60000, 0, 0, head};
    return head;
}

/* A head that lists only the mode it shows, and shows it at 0,0. */
static struct head* add_single_mode_head(const char* name, int32_t width, int32_t height,
                                         int32_t refresh)
{
    struct head* head = add_head(name, 0, 0);
    head->count = 1;
    head->modes[0].width = width;
    head->modes[0].height = height;
    head->modes[0].refresh = refresh;
    return head;
}

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_create();
    scenario = argc > 1 ? argv[1] : "";
    wl_list_init(&managers);
    if (strcmp(scenario, "withdrawn") == 0) {
        /* OUT-0 lists 800x600 (shown), 1024x768 withdrawn at once, 640x480. */
        add_head("OUT-0", 0, 0);
        heads[0].modes[1].withdrawn = 1;
    } else if (is("unplugged") || is("manager-gone") || is("applies") || is("half-failed") ||
               is("removed-early") || is("unchanged") || is("another-mode") || is("late") ||
               is("idle") || is("never") || is("fails-after-all") || is("dies") ||
               is("crowded-later") || is("dark-told")) {
        add_head("OUT-0", 0, 0);
        add_head("OUT-1", 800, 1);
    } else if (is("untold")) {
        add_head("OUT-0", 0, 0)->modes[0].preferred = 1;
        heads[0].modes[2].refresh = 0;
        add_head("OUT-1", 800, 1);
    } else if (is("tiny")) {
        struct head* head = add_single_mode_head("OUT-0", 1, 1, 60000);
        head->physical_width = 600;
        head->physical_height = 340;
    } else if (strcmp(scenario, "flood") == 0 || strcmp(scenario, "too-many-modes") == 0 ||
               strcmp(scenario, "too-many-heads") == 0 || strcmp(scenario, "endless") == 0 ||
               strcmp(scenario, "many-globals") == 0) {
        add_head("OUT-0", 0, 0);
    } else if (strcmp(scenario, "raw-name") == 0) {
        add_head("OUT\x9b"
                 "2J\x9d"
                 "0;x\x85\x80",
                 0, 0);
    } else if (is("headless-v3") || is("headless-newer-xdg") || is("headless-newer-manager") ||
               is("headless-manager-v3") || is("headless-newer-output") || is("headless-alone") ||
               is("headless-silent") || is("headless-physical")) {
        /* Shown at 800x600, reported disabled; wl_output version 3. */
        add_head("HEADLESS-1", is("headless-alone") ? 200 : 0, 0);
        heads[0].count = 1;
        heads[0].headless = 1;
        if (is("headless-physical")) {
            heads[0].physical_width = 600;
            heads[0].physical_height = 340;
        }
    } else if (is("headless-pair")) {
        for (int h = 0; h < 2; ++h) {
            struct head* head = add_head(h == 0 ? "HEADLESS-1" : "HEADLESS-2", 800 * h, 0);
            head->count = 1;
            head->headless = 1;
        }
    } else if (is("snapped")) {
        add_single_mode_head("HEADLESS-1", 1280, 720, 60000);
    } else if (strcmp(scenario, "echoed") == 0) {
        /* Virtual heads echoing their custom mode: phoc's with a refresh, then
         * on its right sway 1.10's without one. */
        add_single_mode_head("HEADLESS-1", 1280, 720, 60000);
        add_single_mode_head("HEADLESS-2", 1024, 768, 0)->x = 1280;
    } else if (strcmp(scenario, "preferred-among-others") == 0) {
        /* Shows 800x600; 1024x768 is marked preferred. */
        add_head("DP-1", 0, 0)->modes[1].preferred = 1;
    } else if (strcmp(scenario, "others") == 0) {
        /* Shows 800x600; 1024x768 and 640x480 listed, none marked. */
        add_head("DP-1", 0, 0);
    } else if (strcmp(scenario, "one-preferred") == 0) {
        add_single_mode_head("eDP-1", 1280, 720, 60000)->modes[0].preferred = 1;
    } else if (strcmp(scenario, "physical-size") == 0) {
        struct head* head = add_single_mode_head("HDMI-A-1", 1280, 720, 60000);
        head->physical_width = 600;
        head->physical_height = 340;
    } else {
        fprintf(stderr,
                "usage: fake_wlr_compositor withdrawn|unplugged|manager-gone|applies|half-failed|"
                "removed-early|flood|endless|many-globals|too-many-modes|too-many-heads|"
                "raw-name|headless-v3|"
                "headless-newer-xdg|headless-newer-manager|headless-manager-v3|"
                "headless-newer-output|headless-alone|headless-silent|headless-physical|"
                "headless-pair|untold|tiny|"
                "dies|echoed|"
                "preferred-among-others|others|one-preferred|physical-size|unchanged|"
                "another-mode|late|idle|never|fails-after-all|snapped|crowded-later|dark-told\n");
        return 2;
    }
    const int output_version =
        is("headless-newer-output")                                            ? 5
        : heads[0].headless && !is("headless-alone") && !is("headless-silent") ? 3
                                                                               : 4;
    struct wl_interface newer_output = wl_output_interface;
    newer_output.version = 5;
    for (int h = 0; h < head_count; ++h)
        if (!is("dark-told") || h != 1)
            heads[h].output = wl_global_create(
                display, output_version == 5 ? &newer_output : &wl_output_interface, output_version,
                &heads[h], bind_output);
    struct wl_interface newer_xdg = zxdg_output_manager_v1_interface;
    newer_xdg.version = 4;
    if (is("headless-newer-xdg"))
        wl_global_create(display, &newer_xdg, 4, NULL, bind_xdg_manager);
    else if (!is("headless-alone") && !is("headless-silent"))
        wl_global_create(display, &zxdg_output_manager_v1_interface, 3, NULL, bind_xdg_manager);
    /* The manager at version 4, as sway 1.10 offers it, bound at version 2 at
     * most, which is all this one speaks; 2 for sway 1.7's headless heads. */
    struct wl_interface newer_manager = zwlr_output_manager_v1_interface;
    newer_manager.version = 4;
    struct wl_interface manager_v3 = zwlr_output_manager_v1_interface;
    manager_v3.version = 3;
    if (is("headless-manager-v3"))
        manager_global = wl_global_create(display, &manager_v3, 3, NULL, bind_manager);
    else
        manager_global = heads[0].headless && !is("headless-newer-manager")
                             ? wl_global_create(display, &zwlr_output_manager_v1_interface, 2, NULL,
                                                bind_manager)
                             : wl_global_create(display, &newer_manager, 4, NULL, bind_manager);
    if (strcmp(scenario, "many-globals") == 0)
        for (int i = 0; i < 1100; ++i)
            wl_global_create(display, &zxdg_output_manager_v1_interface, 3, NULL, bind_xdg_manager);
    if (wl_display_add_socket(display, "fake-wlr") != 0) {
        perror("fake_wlr_compositor: socket");
        return 1;
    }
    say("ready");
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
