// Puts the desktop core's plan on the X server: the screen grows first, the
// CRTCs switch, the screen shrinks after, so no CRTC ever stands outside the
// screen and nothing goes dark on the way. A failure undoes what was done.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/x11/x11_desktop.h"

namespace
{

struct ScreenSize {
    std::uint32_t width;
    std::uint32_t height;
};

// One CRTC as it is and as the plan wants it.
struct CrtcChange {
    const X11Crtc* crtc;
    std::int16_t x;
    std::int16_t y;
    xcb_randr_mode_t mode;
    std::uint16_t modeWidth; // of the new mode, as laid out
    std::uint16_t modeHeight;
};

} // namespace

static bool IsConnected(xcb_connection_t* connection)
{
    return xcb_connection_has_error(connection) == 0;
}

static bool Succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie)
{
    const Owned<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return error == nullptr && IsConnected(connection);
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

static bool SetScreenSize(xcb_connection_t* connection, const X11Desktop& x11,
                          const ScreenSize& size)
{
    return Succeeded(
        connection,
        xcb_randr_set_screen_size_checked(
            connection, x11.root, static_cast<std::uint16_t>(size.width),
            static_cast<std::uint16_t>(size.height),
            KeepDpi(x11.setupWidthInMillimetres, x11.setupWidthInPixels, size.width),
            KeepDpi(x11.setupHeightInMillimetres, x11.setupHeightInPixels, size.height)));
}

static bool SetCrtc(xcb_connection_t* connection, const X11Desktop& x11, const X11Crtc& crtc,
                    std::int16_t x, std::int16_t y, xcb_randr_mode_t mode)
{
    const auto cookie = xcb_randr_set_crtc_config(
        connection, crtc.id, XCB_CURRENT_TIME, x11.configTimestamp, x, y, mode, crtc.rotation,
        static_cast<std::uint32_t>(crtc.outputs.size()), crtc.outputs.data());
    xcb_generic_error_t* error = nullptr;
    const Owned<xcb_randr_set_crtc_config_reply_t> reply(
        xcb_randr_set_crtc_config_reply(connection, cookie, &error));
    std::free(error);
    return reply != nullptr && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

// The panning area after the change: where it was, moved with the CRTC, and
// at least as large as the new mode.
static xcb_randr_get_panning_reply_t NewPanning(const CrtcChange& change)
{
    xcb_randr_get_panning_reply_t panning = change.crtc->panning;
    panning.left = static_cast<std::uint16_t>(panning.left + (change.x - change.crtc->x));
    panning.top = static_cast<std::uint16_t>(panning.top + (change.y - change.crtc->y));
    panning.width = std::max(panning.width, change.modeWidth);
    panning.height = std::max(panning.height, change.modeHeight);
    return panning;
}

static bool SetPanning(xcb_connection_t* connection, const X11Crtc& crtc,
                       const xcb_randr_get_panning_reply_t& p)
{
    const auto cookie =
        xcb_randr_set_panning(connection, crtc.id, XCB_CURRENT_TIME, p.left, p.top, p.width,
                              p.height, p.track_left, p.track_top, p.track_width, p.track_height,
                              p.border_left, p.border_top, p.border_right, p.border_bottom);
    xcb_generic_error_t* error = nullptr;
    const Owned<xcb_randr_set_panning_reply_t> reply(
        xcb_randr_set_panning_reply(connection, cookie, &error));
    std::free(error);
    return reply != nullptr && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

static std::int16_t Coordinate(std::int32_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

// Each CRTC whose mode or place changes, once, however many outputs it lights.
static std::vector<CrtcChange> CrtcChanges(const X11Desktop& x11, const DesktopPlan& plan)
{
    std::vector<CrtcChange> changes;
    std::vector<bool> taken(x11.crtcs.size(), false);
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const OutputPlan& planned = plan.outputs[i];
        const int crtc = x11.crtcOf[i];
        if (crtc < 0 || taken[static_cast<std::size_t>(crtc)] ||
            !(planned.modeChanges || planned.moves) || planned.modeIndex < 0)
            continue;
        taken[static_cast<std::size_t>(crtc)] = true;
        const X11Crtc& shown = x11.crtcs[static_cast<std::size_t>(crtc)];
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        LayoutSize(x11.desktop.outputs[i], planned.mode, 1, &width, &height);
        changes.push_back(CrtcChange{&shown, Coordinate(planned.x), Coordinate(planned.y),
                                     x11.modeIds[i][static_cast<std::size_t>(planned.modeIndex)],
                                     static_cast<std::uint16_t>(width),
                                     static_cast<std::uint16_t>(height)});
    }
    return changes;
}

// The plan's screen, large enough for every panning area kept.
static ScreenSize FinalSize(const DesktopPlan& plan, const std::vector<CrtcChange>& changes,
                            const X11Desktop& x11)
{
    ScreenSize size{plan.screenWidth, plan.screenHeight};
    for (const X11Crtc& crtc : x11.crtcs) {
        if (!crtc.panned || crtc.mode == XCB_NONE)
            continue;
        const auto change = std::find_if(changes.begin(), changes.end(),
                                         [&crtc](const CrtcChange& c) { return c.crtc == &crtc; });
        const xcb_randr_get_panning_reply_t panning =
            change != changes.end() ? NewPanning(*change) : crtc.panning;
        size.width = std::max<std::uint32_t>(size.width, panning.left + panning.width);
        size.height = std::max<std::uint32_t>(size.height, panning.top + panning.height);
    }
    return size;
}

// Back to how the CRTCs were, in reverse order; best effort.
static void Undo(xcb_connection_t* connection, const X11Desktop& x11,
                 const std::vector<CrtcChange>& changes, std::size_t done)
{
    while (done > 0 && IsConnected(connection)) {
        const X11Crtc& crtc = *changes[--done].crtc;
        SetCrtc(connection, x11, crtc, crtc.x, crtc.y, crtc.mode);
        if (crtc.panned)
            SetPanning(connection, crtc, crtc.panning);
    }
}

static bool SwitchCrtcs(xcb_connection_t* connection, const X11Desktop& x11,
                        const std::vector<CrtcChange>& changes)
{
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CrtcChange& change = changes[i];
        const bool switched =
            SetCrtc(connection, x11, *change.crtc, change.x, change.y, change.mode) &&
            (!change.crtc->panned || SetPanning(connection, *change.crtc, NewPanning(change)));
        if (!switched) {
            Undo(connection, x11, changes, i + 1);
            return false;
        }
    }
    return true;
}

LONG ApplyX11Plan(xcb_connection_t* connection, const X11Desktop& x11, const DesktopPlan& plan)
{
    const std::vector<CrtcChange> changes = CrtcChanges(x11, plan);
    const ScreenSize old{x11.width, x11.height};
    const ScreenSize final = FinalSize(plan, changes, x11);
    if (final.width > x11.desktop.maxWidth || final.height > x11.desktop.maxHeight)
        return DISP_CHANGE_BADMODE;
    const ScreenSize grown{std::max(old.width, final.width), std::max(old.height, final.height)};
    const bool grows = grown.width != old.width || grown.height != old.height;
    const bool shrinks = grown.width != final.width || grown.height != final.height;

    if (grows && !SetScreenSize(connection, x11, grown))
        return DISP_CHANGE_FAILED;
    if (!SwitchCrtcs(connection, x11, changes)) {
        if (grows && IsConnected(connection))
            SetScreenSize(connection, x11, old);
        return DISP_CHANGE_FAILED;
    }
    if (shrinks && !SetScreenSize(connection, x11, final)) {
        Undo(connection, x11, changes, changes.size());
        if (grows && IsConnected(connection))
            SetScreenSize(connection, x11, old);
        return DISP_CHANGE_FAILED;
    }
    return DISP_CHANGE_SUCCESSFUL;
}
