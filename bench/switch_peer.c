/* The peer for the request path: the least a switch costs through XCB. It
 * connects, reads the current resources, and sets the screen size and the CRTC,
 * with every request of a step sent before any answer is awaited: two round
 * trips after the connection. It knows the bench's desktop instead of reading
 * it: one output, the first, lit by the first CRTC at 0,0, not rotated, and the
 * screen the size of its mode.
 *
 * switch_peer WIDTH HEIGHT RATE: exit 0 once the server confirmed the switch. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

static uint32_t RoundedRate(const xcb_randr_mode_info_t* mode)
{
    const uint64_t dots = (uint64_t)mode->htotal * mode->vtotal;
    return dots == 0 ? 0 : (uint32_t)((mode->dot_clock + dots / 2) / dots);
}

static const xcb_randr_mode_info_t*
FindMode(const xcb_randr_get_screen_resources_current_reply_t* resources, uint32_t width,
         uint32_t height, uint32_t rate)
{
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources);
    for (int i = 0; i < count; ++i)
        if (modes[i].width == width && modes[i].height == height && RoundedRate(&modes[i]) == rate)
            return &modes[i];
    return NULL;
}

static uint32_t Scaled(uint32_t millimetres, uint32_t pixels, uint32_t newPixels)
{
    const uint32_t scaled = (uint32_t)((uint64_t)millimetres * newPixels / pixels);
    return scaled > 0 ? scaled : 1;
}

static uint16_t Larger(uint16_t a, uint16_t b)
{
    return a > b ? a : b;
}

static int Switch(xcb_connection_t* c, const xcb_screen_t* screen, uint32_t width, uint32_t height,
                  uint32_t rate)
{
    const xcb_randr_query_version_cookie_t version = xcb_randr_query_version(c, 1, 3);
    const xcb_randr_get_screen_resources_current_cookie_t asked =
        xcb_randr_get_screen_resources_current(c, screen->root);
    free(xcb_randr_query_version_reply(c, version, NULL));
    xcb_randr_get_screen_resources_current_reply_t* resources =
        xcb_randr_get_screen_resources_current_reply(c, asked, NULL);
    if (resources == NULL || resources->num_crtcs == 0 || resources->num_outputs == 0) {
        free(resources);
        return 1;
    }
    const xcb_randr_mode_info_t* mode = FindMode(resources, width, height, rate);
    if (mode == NULL) {
        free(resources);
        return 1;
    }

    /* Grow first, shrink after, so the CRTC always fits in the screen. */
    const uint16_t oldWidth = screen->width_in_pixels;
    const uint16_t oldHeight = screen->height_in_pixels;
    const uint16_t grownWidth = Larger(oldWidth, mode->width);
    const uint16_t grownHeight = Larger(oldHeight, mode->height);
    xcb_void_cookie_t grow = {0};
    xcb_void_cookie_t shrink = {0};
    if (grownWidth != oldWidth || grownHeight != oldHeight)
        grow = xcb_randr_set_screen_size_checked(
            c, screen->root, grownWidth, grownHeight,
            Scaled(screen->width_in_millimeters, oldWidth, grownWidth),
            Scaled(screen->height_in_millimeters, oldHeight, grownHeight));
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    const xcb_randr_set_crtc_config_cookie_t set = xcb_randr_set_crtc_config(
        c, xcb_randr_get_screen_resources_current_crtcs(resources)[0], XCB_CURRENT_TIME,
        resources->config_timestamp, 0, 0, mode->id, XCB_RANDR_ROTATION_ROTATE_0, 1, &output);
    if (grownWidth != mode->width || grownHeight != mode->height)
        shrink = xcb_randr_set_screen_size_checked(
            c, screen->root, mode->width, mode->height,
            Scaled(screen->width_in_millimeters, oldWidth, mode->width),
            Scaled(screen->height_in_millimeters, oldHeight, mode->height));
    /* A reply after the last request, so its check needs no round trip of its own. */
    const xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(c);
    free(resources);

    xcb_randr_set_crtc_config_reply_t* done = xcb_randr_set_crtc_config_reply(c, set, NULL);
    int failed = done == NULL || done->status != XCB_RANDR_SET_CONFIG_SUCCESS;
    free(done);
    free(xcb_get_input_focus_reply(c, sync, NULL));
    xcb_generic_error_t* error = grow.sequence ? xcb_request_check(c, grow) : NULL;
    failed |= error != NULL;
    free(error);
    error = shrink.sequence ? xcb_request_check(c, shrink) : NULL;
    failed |= error != NULL;
    free(error);
    return failed || xcb_connection_has_error(c);
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    int number = 0;
    xcb_connection_t* c = xcb_connect(NULL, &number);
    int status = 1;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (; it.rem > 0 && number > 0; --number)
            xcb_screen_next(&it);
        if (it.rem > 0)
            status = Switch(c, it.data, (uint32_t)atoi(argv[1]), (uint32_t)atoi(argv[2]),
                            (uint32_t)atoi(argv[3]));
    }
    xcb_disconnect(c);
    return status;
}
