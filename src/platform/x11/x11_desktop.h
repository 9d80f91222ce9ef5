// The X screen as the desktop core sees it, with the RandR ids needed to put a
// plan back on the server.
#ifndef KALIVERO_PLATFORM_X11_X11_DESKTOP_H
#define KALIVERO_PLATFORM_X11_X11_DESKTOP_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/desktop/desktop.h"
#include "platform/handle.h"

// XCB's replies and errors are malloc'd; each is freed when its owner goes.
template <class Reply> using Owned = Handle<Reply, std::free>;

// A reply, or null; an error that came instead is dropped, as a failure.
template <class Reply, class Cookie>
Owned<Reply> Await(Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                   xcb_connection_t* connection, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Owned<Reply> reply(wait(connection, cookie, &error));
    const Owned<xcb_generic_error_t> dropped(error);
    return reply;
}

struct X11Crtc {
    xcb_randr_crtc_t id;
    std::int16_t x;
    std::int16_t y;
    std::uint16_t rotation;
    xcb_randr_mode_t mode;
    std::vector<xcb_randr_output_t> outputs;
    bool panned; // a panning area larger than the mode; kept across a switch
    xcb_randr_get_panning_reply_t panning;
};

struct X11Desktop {
    xcb_connection_t* connection = nullptr; // it was read on
    Desktop desktop;
    bool randrTooOld = false; // not read: the server's RandR predates 1.3
    bool atBound = false;     // not read: outputs, CRTCs or modes past the desktop's bound
    // Per desktop output: its CRTC (index into crtcs, none for none) and the
    // RandR id of each of its modes.
    std::vector<std::optional<std::size_t>> crtcOf;
    std::vector<std::vector<xcb_randr_mode_t>> modeIds;
    std::vector<X11Crtc> crtcs;
    xcb_timestamp_t configTimestamp;
    xcb_window_t root;
    // The screen's size as read under the grab; the connection's setup may be
    // older, and serves only for the pixels per millimetre to keep.
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t setupWidthInPixels;
    std::uint16_t setupHeightInPixels;
    std::uint16_t setupWidthInMillimetres;
    std::uint16_t setupHeightInMillimetres;
};

// Reads the screen's outputs, CRTCs and modes; false when a reply is missing,
// inconsistent with its own length, or names what the resources don't hold.
bool ReadX11Desktop(xcb_connection_t* connection, const xcb_screen_t* screen, X11Desktop* x11);

// Puts the plan on the server without blanking anything; undoes what it did on
// a refusal. Returns the server's answer: shown, refused, lost (the connection,
// or an answer that never came), or unshowable and why.
Answer ApplyX11Plan(xcb_connection_t* connection, const X11Desktop& x11, const DesktopPlan& plan);

// The screen as the plan leaves it: its size, and its CRTCs' modes, places
// and panning areas.
X11Desktop PlannedX11(const X11Desktop& x11, const DesktopPlan& plan);

// What the desktop core doesn't see, alike in both readings: the screen's size,
// which outputs each CRTC lights, and the panning areas. Modes, places and
// turns are the core's to compare.
bool SameScreen(const X11Desktop& a, const X11Desktop& b);

// Vertical refresh in millihertz as the monitor sees it; 0 when the mode has
// no clock or no totals.
std::uint32_t ModeMillihertz(const xcb_randr_mode_info_t& mode);

#endif
