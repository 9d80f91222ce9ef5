// The Windows call carried out with RandR on the X screen's primary output. XCB hands errors back
// as values, so nothing here prints or exits on its own.
#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/backends.h"
#include "platform/x11/mode_choice.h"
#include "platform/x11/screen_size.h"

namespace
{

// Everything read from the server before deciding. Arrays run parallel to the
// resources' CRTCs and outputs; an entry is null where its reply failed.
struct Readings {
    xcb_randr_get_screen_resources_current_reply_t* resources;
    xcb_randr_get_screen_size_range_reply_t* range;
    xcb_randr_output_t primary;
    xcb_randr_get_crtc_info_reply_t** crtcs;
    int crtcCount;
    xcb_randr_get_output_info_reply_t** outputs;
    int outputCount;
};

// The output to change and the CRTC that lights it.
struct Target {
    const xcb_randr_get_output_info_reply_t* output;
    const xcb_randr_get_crtc_info_reply_t* crtcInfo;
    xcb_randr_crtc_t crtc;
};

struct RootSize {
    ScreenSize pixels;
    ScreenSize millimetres;
};

} // namespace

// Errors are only ever told apart from replies, never shown.
static void Forget(xcb_generic_error_t* error)
{
    std::free(error);
}

static bool IsConnected(xcb_connection_t* connection)
{
    return xcb_connection_has_error(connection) == 0;
}

static const xcb_screen_t* ScreenAt(xcb_connection_t* connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem > 0; --number, xcb_screen_next(&it))
        if (number == 0)
            return it.data;
    return nullptr;
}

// Bits per pixel of the root depth's pixmap format: 32 for a depth-24 screen.
static std::uint32_t ScreenBitsPerPixel(xcb_connection_t* connection, const xcb_screen_t* screen)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    const int count = xcb_setup_pixmap_formats_length(setup);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == screen->root_depth)
            return formats[i].bits_per_pixel;
    return screen->root_depth;
}

static bool HasRandr(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_randr_id);
    return extension != nullptr && extension->present != 0;
}

// GetScreenResourcesCurrent and GetOutputPrimary came with RandR 1.3.
static bool IsRecentEnough(const xcb_randr_query_version_reply_t* version)
{
    return version != nullptr && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 3));
}

static void FreeReadings(Readings* readings)
{
    for (int i = 0; i < readings->crtcCount; ++i)
        std::free(readings->crtcs[i]);
    for (int i = 0; i < readings->outputCount; ++i)
        std::free(readings->outputs[i]);
    std::free(readings->crtcs);
    std::free(readings->outputs);
    std::free(readings->range);
    std::free(readings->resources);
}

// A reply, or null on failure; an error that came instead is only freed.
template <class Reply, class Cookie>
static Reply* Wait(Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                   xcb_connection_t* connection, Cookie cookie)
{
    // An array, as a plain local's address misleads cppcheck into seeing a
    // dangling pointer.
    xcb_generic_error_t* error[1] = {nullptr};
    Reply* reply = wait(connection, cookie, error);
    Forget(error[0]);
    return reply;
}

// Zeroed room for count entries; one more, so that a count of 0 is no failure.
template <class T> static T* AllocateArray(int count)
{
    // NOLINTNEXTLINE(bugprone-sizeof-expression): arrays of reply pointers are meant
    return static_cast<T*>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(T)));
}

// The CRTC and output details, asked for all at once before any answer is awaited.
static bool ReadCrtcsAndOutputs(xcb_connection_t* connection, Readings* readings)
{
    const xcb_randr_get_screen_resources_current_reply_t* resources = readings->resources;
    const xcb_timestamp_t config = resources->config_timestamp;
    const xcb_randr_crtc_t* crtcIds = xcb_randr_get_screen_resources_current_crtcs(resources);
    const xcb_randr_output_t* outputIds = xcb_randr_get_screen_resources_current_outputs(resources);
    const int crtcCount = resources->num_crtcs;
    const int outputCount = resources->num_outputs;

    auto* crtcCookies = AllocateArray<xcb_randr_get_crtc_info_cookie_t>(crtcCount);
    auto* outputCookies = AllocateArray<xcb_randr_get_output_info_cookie_t>(outputCount);
    readings->crtcs = AllocateArray<xcb_randr_get_crtc_info_reply_t*>(crtcCount);
    readings->outputs = AllocateArray<xcb_randr_get_output_info_reply_t*>(outputCount);
    const bool allocated = crtcCookies != nullptr && outputCookies != nullptr &&
                           readings->crtcs != nullptr && readings->outputs != nullptr;
    if (allocated) {
        for (int i = 0; i < crtcCount; ++i)
            crtcCookies[i] = xcb_randr_get_crtc_info(connection, crtcIds[i], config);
        for (int i = 0; i < outputCount; ++i)
            outputCookies[i] = xcb_randr_get_output_info(connection, outputIds[i], config);
        readings->crtcCount = crtcCount;
        readings->outputCount = outputCount;
        for (int i = 0; i < crtcCount; ++i)
            readings->crtcs[i] = Wait(xcb_randr_get_crtc_info_reply, connection, crtcCookies[i]);
        for (int i = 0; i < outputCount; ++i)
            readings->outputs[i] =
                Wait(xcb_randr_get_output_info_reply, connection, outputCookies[i]);
    }
    std::free(crtcCookies);
    std::free(outputCookies);
    return allocated && IsConnected(connection);
}

static bool ReadScreen(xcb_connection_t* connection, xcb_window_t root, Readings* readings)
{
    // QueryVersion goes first, as the protocol asks; the rest travels with it.
    const auto versionCookie = xcb_randr_query_version(connection, 1, 3);
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    const auto primaryCookie = xcb_randr_get_output_primary(connection, root);
    const auto rangeCookie = xcb_randr_get_screen_size_range(connection, root);

    xcb_randr_query_version_reply_t* version =
        Wait(xcb_randr_query_version_reply, connection, versionCookie);
    readings->resources =
        Wait(xcb_randr_get_screen_resources_current_reply, connection, resourcesCookie);
    xcb_randr_get_output_primary_reply_t* primary =
        Wait(xcb_randr_get_output_primary_reply, connection, primaryCookie);
    readings->range = Wait(xcb_randr_get_screen_size_range_reply, connection, rangeCookie);

    const bool read = IsRecentEnough(version) && readings->resources != nullptr &&
                      primary != nullptr && readings->range != nullptr;
    if (primary != nullptr)
        readings->primary = primary->output;
    std::free(primary);
    std::free(version);
    return read && ReadCrtcsAndOutputs(connection, readings);
}

static int CrtcIndex(const Readings& readings, xcb_randr_crtc_t crtc)
{
    const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(readings.resources);
    for (int i = 0; i < readings.crtcCount; ++i)
        if (ids[i] == crtc)
            return i;
    return -1;
}

static bool IsLit(const xcb_randr_get_crtc_info_reply_t* crtc)
{
    return crtc != nullptr && crtc->mode != XCB_NONE;
}

// The output as a target when it is connected and lit, else an empty target.
static Target LitOutput(const Readings& readings, int index)
{
    const xcb_randr_get_output_info_reply_t* output = readings.outputs[index];
    if (output == nullptr || output->connection != XCB_RANDR_CONNECTION_CONNECTED)
        return Target{nullptr, nullptr, XCB_NONE};
    const int crtc = CrtcIndex(readings, output->crtc);
    if (crtc < 0 || !IsLit(readings.crtcs[crtc]))
        return Target{nullptr, nullptr, XCB_NONE};
    return Target{output, readings.crtcs[crtc], output->crtc};
}

// The primary output when it is lit, otherwise the first lit one.
static Target FindTarget(const Readings& readings)
{
    const xcb_randr_output_t* ids =
        xcb_randr_get_screen_resources_current_outputs(readings.resources);
    for (int i = 0; i < readings.outputCount; ++i)
        if (ids[i] == readings.primary && LitOutput(readings, i).output != nullptr)
            return LitOutput(readings, i);
    for (int i = 0; i < readings.outputCount; ++i)
        if (LitOutput(readings, i).output != nullptr)
            return LitOutput(readings, i);
    return Target{nullptr, nullptr, XCB_NONE};
}

// X cannot change depth while it runs; like Windows for programs without a
// Windows 8 manifest, a lower depth is shown on the deeper screen.
static bool IsShowableDepth(std::uint32_t bitsPerPixel, std::uint32_t screenBitsPerPixel)
{
    const bool known =
        bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    return known && bitsPerPixel <= screenBitsPerPixel;
}

static bool IsFlagged(const DEVMODEA& mode, DWORD field)
{
    return (mode.dmFields & field) != 0;
}

// The screen size once the target shows the new mode; false above the maximum.
static bool NewScreenSize(const Readings& readings, const Target& target,
                          const xcb_randr_mode_info_t& mode, ScreenSize* size)
{
    auto* areas = AllocateArray<CrtcArea>(readings.crtcCount);
    if (areas == nullptr)
        return false;
    std::size_t count = 0;
    for (int i = 0; i < readings.crtcCount; ++i) {
        const xcb_randr_get_crtc_info_reply_t* crtc = readings.crtcs[i];
        if (crtc == target.crtcInfo)
            areas[count++] = ShownArea(crtc->x, crtc->y, mode.width, mode.height, crtc->rotation);
        else if (IsLit(crtc))
            areas[count++] = CrtcArea{crtc->x, crtc->y, crtc->width, crtc->height};
    }
    const ScreenLimits limits{readings.range->min_width, readings.range->min_height,
                              readings.range->max_width, readings.range->max_height};
    const bool fits = FitScreen(areas, count, limits, size);
    std::free(areas);
    return fits;
}

// Millimetres scaled with the pixels, so the DPI stays; the server takes no 0.
static std::uint32_t KeepDpi(std::uint32_t millimetres, std::uint32_t pixels,
                             std::uint32_t newPixels)
{
    if (pixels == 0)
        return millimetres > 0 ? millimetres : 1;
    const std::uint64_t scaled =
        (static_cast<std::uint64_t>(millimetres) * newPixels + pixels / 2) / pixels;
    return scaled > 0 ? static_cast<std::uint32_t>(scaled) : 1;
}

static bool SameSize(const ScreenSize& a, const ScreenSize& b)
{
    return a.width == b.width && a.height == b.height;
}

static bool SetScreenSize(xcb_connection_t* connection, xcb_window_t root, const RootSize& old,
                          const ScreenSize& size)
{
    const xcb_void_cookie_t cookie = xcb_randr_set_screen_size_checked(
        connection, root, static_cast<std::uint16_t>(size.width),
        static_cast<std::uint16_t>(size.height),
        KeepDpi(old.millimetres.width, old.pixels.width, size.width),
        KeepDpi(old.millimetres.height, old.pixels.height, size.height));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool done = error == nullptr && IsConnected(connection);
    Forget(error);
    return done;
}

// The target's CRTC set to a mode, keeping its position, rotation and outputs.
static bool SetCrtcMode(xcb_connection_t* connection, const Readings& readings,
                        const Target& target, xcb_randr_mode_t mode)
{
    const xcb_randr_get_crtc_info_reply_t* crtc = target.crtcInfo;
    const auto cookie = xcb_randr_set_crtc_config(
        connection, target.crtc, XCB_CURRENT_TIME, readings.resources->config_timestamp, crtc->x,
        crtc->y, mode, crtc->rotation, static_cast<std::uint32_t>(crtc->num_outputs),
        xcb_randr_get_crtc_info_outputs(crtc));
    xcb_randr_set_crtc_config_reply_t* reply =
        Wait(xcb_randr_set_crtc_config_reply, connection, cookie);
    const bool done = reply != nullptr && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(reply);
    return done;
}

// Grow the screen first, switch, shrink after: at no point does a CRTC stand
// outside the screen or go dark. A failure undoes what was done.
static LONG Switch(xcb_connection_t* connection, xcb_window_t root, const RootSize& old,
                   const Readings& readings, const Target& target, xcb_randr_mode_t mode,
                   const ScreenSize& size)
{
    const ScreenSize grown{old.pixels.width > size.width ? old.pixels.width : size.width,
                           old.pixels.height > size.height ? old.pixels.height : size.height};
    const bool grows = !SameSize(grown, old.pixels);
    if (grows && !SetScreenSize(connection, root, old, grown))
        return DISP_CHANGE_FAILED;
    if (!SetCrtcMode(connection, readings, target, mode)) {
        if (grows && IsConnected(connection))
            SetScreenSize(connection, root, old, old.pixels);
        return DISP_CHANGE_FAILED;
    }
    if (!SameSize(size, grown) && !SetScreenSize(connection, root, old, size)) {
        if (IsConnected(connection) &&
            SetCrtcMode(connection, readings, target, target.crtcInfo->mode) && grows)
            SetScreenSize(connection, root, old, old.pixels);
        return DISP_CHANGE_FAILED;
    }
    return DISP_CHANGE_SUCCESSFUL;
}

// One round trip, so the server has handled every request before we leave.
static void Sync(xcb_connection_t* connection)
{
    std::free(Wait(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection)));
}

static LONG ChangeMode(xcb_connection_t* connection, const xcb_screen_t* screen,
                       const Readings& readings, const DEVMODEA& request)
{
    const Target target = FindTarget(readings);
    if (target.output == nullptr)
        return DISP_CHANGE_FAILED;
    const xcb_randr_mode_info_t* current = FindMode(readings.resources, target.crtcInfo->mode);
    if (current == nullptr)
        return DISP_CHANGE_FAILED;

    const std::uint32_t screenBits = ScreenBitsPerPixel(connection, screen);
    const std::uint32_t bits =
        IsFlagged(request, DM_BITSPERPEL) ? request.dmBitsPerPel : screenBits;
    if (!IsShowableDepth(bits, screenBits))
        return DISP_CHANGE_BADMODE;
    const WantedMode wanted{IsFlagged(request, DM_PELSWIDTH) ? request.dmPelsWidth : current->width,
                            IsFlagged(request, DM_PELSHEIGHT) ? request.dmPelsHeight
                                                              : current->height,
                            IsFlagged(request, DM_DISPLAYFREQUENCY) ? request.dmDisplayFrequency
                                                                    : RoundedRate(*current)};
    const xcb_randr_mode_t mode = ChooseMode(readings.resources, target.output, wanted);
    if (mode == XCB_NONE)
        return DISP_CHANGE_BADMODE;
    if (mode == target.crtcInfo->mode)
        return DISP_CHANGE_SUCCESSFUL;

    ScreenSize size{0, 0};
    if (!NewScreenSize(readings, target, *FindMode(readings.resources, mode), &size))
        return DISP_CHANGE_BADMODE;
    const RootSize old{{screen->width_in_pixels, screen->height_in_pixels},
                       {screen->width_in_millimeters, screen->height_in_millimeters}};
    xcb_grab_server(connection);
    const LONG result = Switch(connection, screen->root, old, readings, target, mode, size);
    xcb_ungrab_server(connection);
    Sync(connection);
    // Cut off before the server confirmed it all, the change can't be vouched for.
    return IsConnected(connection) ? result : DISP_CHANGE_FAILED;
}

static LONG ChangeOnDisplay(xcb_connection_t* connection, int screenNumber, const DEVMODEA& request)
{
    const xcb_screen_t* screen = ScreenAt(connection, screenNumber);
    if (screen == nullptr || !HasRandr(connection))
        return DISP_CHANGE_FAILED;
    Readings readings{};
    LONG result = DISP_CHANGE_FAILED;
    if (ReadScreen(connection, screen->root, &readings))
        result = ChangeMode(connection, screen, readings, request);
    FreeReadings(&readings);
    return result;
}

LONG ChangeOnX11(const DEVMODEA& request)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    LONG result = DISP_CHANGE_FAILED;
    if (IsConnected(connection))
        result = ChangeOnDisplay(connection, screenNumber, request);
    xcb_disconnect(connection);
    return result;
}
