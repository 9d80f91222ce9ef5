// Puts the desktop core's plan on the X server: the screen grows first, the
// CRTCs switch, the screen shrinks after, so no CRTC ever stands outside the
// screen and nothing goes dark on the way. A failure undoes what was done.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/causes.h"
#include "platform/desktop/layout.h"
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

static xcb_void_cookie_t SendScreenSize(xcb_connection_t* connection, const X11Desktop& x11,
                                        const ScreenSize& size);

static bool SetScreenSize(xcb_connection_t* connection, const X11Desktop& x11,
                          const ScreenSize& size)
{
    return Succeeded(connection, SendScreenSize(connection, x11, size));
}

// What the server said to a SetCrtcConfig or SetPanning.
enum class Said {
    Yes,
    No,      // it refused, or an X error came instead
    Nothing, // neither reply nor error, though a later answer came: lost on the way
};

template <class Reply, class Cookie>
static Said Answered(Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                     xcb_connection_t* connection, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    const Owned<Reply> reply(wait(connection, cookie, &error));
    const Owned<xcb_generic_error_t> refusal(error);
    if (reply == nullptr)
        return refusal != nullptr ? Said::No : Said::Nothing;
    return reply->status == XCB_RANDR_SET_CONFIG_SUCCESS ? Said::Yes : Said::No;
}

// Did it take? A lost answer is no yes.
template <class Reply, class Cookie>
static bool Took(Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                 xcb_connection_t* connection, Cookie cookie)
{
    return Answered(wait, connection, cookie) == Said::Yes;
}

static bool SetCrtc(xcb_connection_t* connection, xcb_timestamp_t config, const X11Crtc& crtc,
                    std::int16_t x, std::int16_t y, xcb_randr_mode_t mode)
{
    const auto cookie = xcb_randr_set_crtc_config(
        connection, crtc.id, XCB_CURRENT_TIME, config, x, y, mode, crtc.rotation,
        static_cast<std::uint32_t>(crtc.outputs.size()), crtc.outputs.data());
    return Took(xcb_randr_set_crtc_config_reply, connection, cookie);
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

static xcb_randr_set_panning_cookie_t SendPanning(xcb_connection_t* connection, const X11Crtc& crtc,
                                                  const xcb_randr_get_panning_reply_t& p)
{
    return xcb_randr_set_panning(connection, crtc.id, XCB_CURRENT_TIME, p.left, p.top, p.width,
                                 p.height, p.track_left, p.track_top, p.track_width, p.track_height,
                                 p.border_left, p.border_top, p.border_right, p.border_bottom);
}

static bool SetPanning(xcb_connection_t* connection, const X11Crtc& crtc,
                       const xcb_randr_get_panning_reply_t& panning)
{
    return Took(xcb_randr_set_panning_reply, connection, SendPanning(connection, crtc, panning));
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
        const std::optional<std::size_t> crtc = x11.crtcOf[i];
        if (!crtc || taken[*crtc] || !(planned.modeChanges || planned.moves) || !planned.modeIndex)
            continue;
        taken[*crtc] = true;
        const X11Crtc& shown = x11.crtcs[*crtc];
        const Extent size =
            LayoutSize(x11.desktop.outputs[i], planned.mode, 1, x11.desktop.rounding);
        changes.push_back(CrtcChange{&shown, Coordinate(planned.x), Coordinate(planned.y),
                                     x11.modeIds[i][*planned.modeIndex],
                                     static_cast<std::uint16_t>(size.width),
                                     static_cast<std::uint16_t>(size.height)});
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

// Back to how the screen and the CRTCs were; best effort, one step at a time.
// Every CRTC of the change is set back, even one whose answer said it failed:
// that answer may not be the truth, and the server takes an unchanged
// configuration as done. The configuration's timestamp is the latest read.
// The panning areas go back last: Xorg moves an area's far edges with the
// screen's as it resizes.
static void Undo(xcb_connection_t* connection, const X11Desktop& x11, xcb_timestamp_t config,
                 const std::vector<CrtcChange>& changes, const ScreenSize& grown,
                 const ScreenSize& old)
{
    if (!IsConnected(connection))
        return;
    SetScreenSize(connection, x11, grown);
    for (std::size_t i = changes.size(); i > 0; --i) {
        const X11Crtc& crtc = *changes[i - 1].crtc;
        SetCrtc(connection, config, crtc, crtc.x, crtc.y, crtc.mode);
    }
    if (grown.width != old.width || grown.height != old.height)
        SetScreenSize(connection, x11, old);
    for (const CrtcChange& change : changes)
        if (change.crtc->panned)
            SetPanning(connection, *change.crtc, change.crtc->panning);
}

static xcb_void_cookie_t SendScreenSize(xcb_connection_t* connection, const X11Desktop& x11,
                                        const ScreenSize& size)
{
    return xcb_randr_set_screen_size_checked(
        connection, x11.root, static_cast<std::uint16_t>(size.width),
        static_cast<std::uint16_t>(size.height),
        KeepDpi(x11.setupWidthInMillimetres, x11.setupWidthInPixels, size.width),
        KeepDpi(x11.setupHeightInMillimetres, x11.setupHeightInPixels, size.height));
}

static bool Checked(xcb_connection_t* connection, bool sent, xcb_void_cookie_t cookie)
{
    return !sent || Succeeded(connection, cookie);
}

// Grow, switch every CRTC, shrink, set the panning areas: all sent at once
// and answered in one round trip, under the grab; what failed is undone
// afterwards. An answer that never came, though a later one did, is a lost
// answer: what the screen shows then decides, as after a connection lost.
Answer ApplyX11Plan(xcb_connection_t* connection, const X11Desktop& x11, const DesktopPlan& plan)
{
    const std::vector<CrtcChange> changes = CrtcChanges(x11, plan);
    const ScreenSize old{x11.width, x11.height};
    const ScreenSize final = FinalSize(plan, changes, x11);
    if (final.width > x11.desktop.maxWidth || final.height > x11.desktop.maxHeight)
        return Answer{Verdict::Unshowable, true,
                      OverMaximumCause(final.width, final.height, x11.desktop.maxWidth,
                                       x11.desktop.maxHeight)};
    const ScreenSize grown{std::max(old.width, final.width), std::max(old.height, final.height)};
    const bool grows = grown.width != old.width || grown.height != old.height;
    const bool shrinks = grown.width != final.width || grown.height != final.height;

    const xcb_void_cookie_t grow =
        grows ? SendScreenSize(connection, x11, grown) : xcb_void_cookie_t{0};
    std::vector<xcb_randr_set_crtc_config_cookie_t> sets;
    std::vector<xcb_randr_set_panning_cookie_t> pannings;
    for (const CrtcChange& change : changes) {
        const X11Crtc& crtc = *change.crtc;
        sets.push_back(xcb_randr_set_crtc_config(
            connection, crtc.id, XCB_CURRENT_TIME, x11.configTimestamp, change.x, change.y,
            change.mode, crtc.rotation, static_cast<std::uint32_t>(crtc.outputs.size()),
            crtc.outputs.data()));
    }
    const xcb_void_cookie_t shrink =
        shrinks ? SendScreenSize(connection, x11, final) : xcb_void_cookie_t{0};
    // After the shrink, which Xorg applies to the panning areas too.
    for (const CrtcChange& change : changes)
        if (change.crtc->panned)
            pannings.push_back(SendPanning(connection, *change.crtc, NewPanning(change)));
    // A request with a reply after the last change: once it is answered, so
    // is every request before it. The checks below cost no round trip of
    // their own, and an answer lost on the way is known at once, not at the
    // cut. Its own reply says nothing and is dropped as it comes.
    xcb_discard_reply(connection, xcb_get_input_focus(connection).sequence);

    bool refused = false;
    bool lost = false;
    const auto count = [&refused, &lost](Said said) {
        refused = refused || said == Said::No;
        lost = lost || said == Said::Nothing;
    };
    for (const auto cookie : sets)
        count(Answered(xcb_randr_set_crtc_config_reply, connection, cookie));
    for (const auto cookie : pannings)
        count(Answered(xcb_randr_set_panning_reply, connection, cookie));
    refused = !Checked(connection, grows, grow) || refused;
    refused = !Checked(connection, shrinks, shrink) || refused;
    if (!IsConnected(connection) || (lost && !refused))
        return Answer{Verdict::Lost, false, ""};
    if (!refused)
        return Answer{Verdict::Shown, true, ""};
    Undo(connection, x11, x11.configTimestamp, changes, grown, old);
    return Answer{Verdict::Failed, true, ""};
}

X11Desktop PlannedX11(const X11Desktop& x11, const DesktopPlan& plan)
{
    const std::vector<CrtcChange> changes = CrtcChanges(x11, plan);
    X11Desktop planned = x11;
    const ScreenSize final = FinalSize(plan, changes, x11);
    planned.width = static_cast<std::uint16_t>(final.width);
    planned.height = static_cast<std::uint16_t>(final.height);
    for (const CrtcChange& change : changes) {
        X11Crtc& crtc = planned.crtcs[static_cast<std::size_t>(change.crtc - x11.crtcs.data())];
        crtc.x = change.x;
        crtc.y = change.y;
        crtc.mode = change.mode;
        if (crtc.panned) {
            crtc.panning = NewPanning(change);
            // An area no larger than the mode is no panning to the reader.
            crtc.panned =
                crtc.panning.width > change.modeWidth || crtc.panning.height > change.modeHeight;
        }
    }
    return planned;
}

static bool SamePanning(const X11Crtc& a, const X11Crtc& b)
{
    return a.panned == b.panned &&
           (!a.panned ||
            (a.panning.left == b.panning.left && a.panning.top == b.panning.top &&
             a.panning.width == b.panning.width && a.panning.height == b.panning.height));
}

bool SameScreen(const X11Desktop& a, const X11Desktop& b)
{
    if (a.width != b.width || a.height != b.height || a.crtcs.size() != b.crtcs.size())
        return false;
    for (std::size_t i = 0; i < a.crtcs.size(); ++i) {
        const X11Crtc& p = a.crtcs[i];
        const X11Crtc& q = b.crtcs[i];
        if (p.id != q.id || p.outputs != q.outputs || !SamePanning(p, q))
            return false;
    }
    return true;
}
