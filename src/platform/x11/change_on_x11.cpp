// The Windows call carried out with RandR on the X screen's primary output.
// XCB hands errors back as values, so nothing here prints or exits on its own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>

#include "platform/answer.h"
#include "platform/causes.h"
#include "platform/desktop/change.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_desktop.h"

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

static bool HasRandr(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_randr_id);
    return extension != nullptr && extension->present != 0;
}

// Xwayland's modes change nothing on the real screens: success there would be a lie.
static bool IsXwayland(xcb_connection_t* connection, xcb_query_extension_cookie_t cookie)
{
    const Owned<xcb_query_extension_reply_t> reply =
        Await(xcb_query_extension_reply, connection, cookie);
    return reply == nullptr || reply->present != 0;
}

// Xwayland before 23.1 has no XWAYLAND extension, but names its outputs so.
static bool HasXwaylandOutputs(const Desktop& desktop)
{
    return std::any_of(
        desktop.outputs.begin(), desktop.outputs.end(),
        [](const DesktopOutput& output) { return output.name.rfind("XWAYLAND", 0) == 0; });
}

// Why no connection: nothing named, the deadline, or the server itself.
static std::string ConnectCause(Deadline deadline, const X11Link& link)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return IsNamed("WAYLAND_DISPLAY") || IsNamed("WAYLAND_SOCKET") ? kNoCompositorCause
                                                                       : kNoDisplayCause;
    if (!link.fault.empty())
        return link.fault;
    if (std::chrono::steady_clock::now() >= deadline)
        return WaitCause(deadline, "the X server");
    if (!link.refusal.empty())
        return DisplayCause(display,
                            ("the X server refused the connection: " + link.refusal).c_str());
    return DisplayCause(display,
                        link.closedAtSetup ? "the X server closed the connection" : nullptr);
}

// A reading that failed on a live connection found the screen inconsistent.
static std::string ReadCause(xcb_connection_t* connection, Deadline deadline)
{
    return IsConnected(connection) ? kDesktopUnreadCause
                                   : WaitCause(deadline, "the screen's outputs");
}

namespace
{

// What the change sequence asks of the X server: the first connection, under
// its grab, and one made anew only once that one is lost and closed (none).
struct X11Steps {
    std::optional<X11Link>* link;
    X11Link* again;
    Deadline deadline;
    bool* sent; // the change went to the server

    std::string Read(X11Desktop* x11) const;
    Answer Apply(const X11Desktop& x11, const DesktopPlan& plan, Deadline answerBy) const;
    // RandR answers each request with what it did, under the grab.
    bool Received(X11Desktop* /*x11*/, bool /*roundTrip*/) const
    {
        return false;
    }
    std::string ReadAgain(X11Desktop* x11, bool answered) const;
    // The screen's size, and its CRTCs' outputs and panning areas.
    Unseen SameUnseen(const X11Desktop& now, const X11Desktop& before,
                      const DesktopPlan& plan) const
    {
        return Unseen{SameScreen(now, PlannedX11(before, plan)), SameScreen(now, before)};
    }
};

} // namespace

static const xcb_screen_t* ScreenOf(const X11Link& link)
{
    return link.connection != nullptr ? ScreenAt(link.connection, link.screen) : nullptr;
}

// The screen's outputs on the link, under a grab taken before the first
// request: no other client changes them in between. It travels with the first
// requests and costs no round trip; every change is answered before the link
// closes, so nothing waits for the release.
static std::string ReadOn(const X11Link& link, Deadline deadline, X11Desktop* x11)
{
    xcb_connection_t* connection = link.connection;
    const xcb_screen_t* screen = ScreenOf(link);
    if (screen == nullptr)
        return kDesktopUnreadCause;
    x11->connection = connection;
    xcb_grab_server(connection);
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    constexpr const char* xwayland = "XWAYLAND";
    const auto xwaylandCookie = xcb_query_extension(
        connection, static_cast<std::uint16_t>(std::strlen(xwayland)), xwayland);
    if (!HasRandr(connection))
        return IsConnected(connection) ? kNoRandrCause : ReadCause(connection, deadline);
    if (IsXwayland(connection, xwaylandCookie))
        return IsConnected(connection) ? kXwaylandCause : ReadCause(connection, deadline);
    if (!ReadX11Desktop(connection, screen, x11))
        return x11->randrTooOld ? kOldRandrCause : ReadCause(connection, deadline);
    if (HasXwaylandOutputs(x11->desktop))
        return kXwaylandCause;
    return "";
}

std::string X11Steps::Read(X11Desktop* x11) const
{
    return ReadOn(**link, deadline, x11);
}

constexpr PeerWords kXWords{"the X server", "the X server's answer to the change",
                            "answered the change"};

// Cut at the margin for the change, at the deadline for a setting back.
Answer X11Steps::Apply(const X11Desktop& x11, const DesktopPlan& plan, Deadline answerBy) const
{
    X11Link* on = link->has_value() && x11.connection == (*link)->connection ? &**link : again;
    CutX11At(on, answerBy);
    *sent = true;
    Answer answer = ApplyX11Plan(on->connection, x11, plan);
    if (answer.verdict == Verdict::Lost && IsConnected(on->connection))
        answer.words = LostOnTheWayCause(kXWords.answer);
    return answer;
}

// On the first link while it lives, its grab still held; else on a new one,
// once the first has released its grab.
std::string X11Steps::ReadAgain(X11Desktop* x11, bool /*answered*/) const
{
    if (IsConnected((*link)->connection))
        return ReadOn(**link, deadline, x11);
    link->reset();
    if (!ConnectX11(deadline, again))
        return WaitCause(deadline, "the screen's outputs");
    return ReadOn(*again, deadline, x11);
}

// The X server is the last tried: every run that reaches it is its own.
extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadlineNanoseconds,
               const PeerProcess* /*compositor*/, TraceText* trace)
{
    const Deadline deadline = DeadlineFromNanoseconds(deadlineNanoseconds);
    // Either closes as it goes; again is only made once link has gone.
    X11Link again;
    std::optional<X11Link> link(std::in_place);
    Outcome result;
    bool sent = false;
    if (ConnectX11(deadline, &*link) && ScreenOf(*link) != nullptr) {
        const X11Steps steps{&link, &again, deadline, &sent};
        result = ChangeOnce<X11Desktop>(steps, kXWords, deadline, *request, trace).outcome;
    } else {
        result.cause = ConnectCause(deadline, *link);
    }
    // A connection lost before the change went out changed nothing.
    const bool lost =
        link.has_value() && link->connection != nullptr && !IsConnected(link->connection);
    if (lost && !sent && result.code != DISP_CHANGE_FAILED)
        result = Outcome{DISP_CHANGE_FAILED, WaitCause(deadline, "the X server")};
    return Mine(result);
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
