// The Windows call carried out with RandR on the X screen's primary output.
// XCB hands errors back as values, so nothing here prints or exits on its own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/answer.h"
#include "platform/causes.h"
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

// Reads the screen and applies the plan for the request; *sent once the change
// went to the server, with the reading and the plan in *before and *plan.
static Outcome ChangeOnScreen(X11Link* link, const xcb_screen_t* screen, const DEVMODEA& request,
                              Deadline deadline, X11Desktop* before, DesktopPlan* plan, bool* sent)
{
    xcb_connection_t* connection = link->connection;
    constexpr const char* xwayland = "XWAYLAND";
    const auto xwaylandCookie = xcb_query_extension(
        connection, static_cast<std::uint16_t>(std::strlen(xwayland)), xwayland);
    if (!HasRandr(connection))
        return Outcome{DISP_CHANGE_FAILED,
                       IsConnected(connection) ? kNoRandrCause : ReadCause(connection, deadline)};
    if (IsXwayland(connection, xwaylandCookie))
        return Outcome{DISP_CHANGE_FAILED,
                       IsConnected(connection) ? kXwaylandCause : ReadCause(connection, deadline)};
    if (!ReadX11Desktop(connection, screen, before))
        return Outcome{DISP_CHANGE_FAILED,
                       before->randrTooOld ? kOldRandrCause : ReadCause(connection, deadline)};
    if (HasXwaylandOutputs(before->desktop))
        return Outcome{DISP_CHANGE_FAILED, kXwaylandCause};
    *plan = PlanDisplayChange(before->desktop, request);
    if (!CallsForChange(*plan))
        return OutcomeOfPlan(*plan);
    CutX11At(link, deadline - kAnswerMargin);
    *sent = true;
    return ApplyX11Plan(connection, *before, *plan);
}

// The answer to the change was lost: the screen, read on a new connection once
// the old one has released its grab, tells what became of it.
static Outcome Look(Deadline deadline, const X11Desktop& before, const DesktopPlan& plan)
{
    X11Link link;
    Outcome result{DISP_CHANGE_FAILED,
                   WaitCause(deadline - kAnswerMargin, "the X server's answer to the change")};
    const xcb_screen_t* screen =
        ConnectX11(deadline, &link) ? ScreenAt(link.connection, link.screen) : nullptr;
    X11Desktop now{};
    if (screen != nullptr) {
        xcb_grab_server(link.connection);
        if (ReadX11Desktop(link.connection, screen, &now)) {
            if (ShowsSame(now, PlannedX11(before, plan)))
                result = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
            else if (!ShowsSame(now, before))
                RestoreX11(link.connection, before, now, plan);
        }
    }
    CloseX11(&link);
    return result;
}

// The X server is the last tried: every run that reaches it is its own.
extern "C" __attribute__((visibility("default"))) BackendAnswer
KaliveroChange(const DEVMODEA* request, std::int64_t deadlineNanoseconds,
               const PeerProcess* /*compositor*/)
{
    const Deadline deadline = DeadlineFromNanoseconds(deadlineNanoseconds);
    X11Link link;
    Outcome result;
    X11Desktop before{};
    DesktopPlan plan;
    bool sent = false;
    const xcb_screen_t* screen =
        ConnectX11(deadline, &link) ? ScreenAt(link.connection, link.screen) : nullptr;
    if (screen != nullptr) {
        // Held from before the first reading until the connection closes, so
        // that no other client changes the configuration in between; it travels
        // with the first requests and costs no round trip. Every change was
        // answered before we get back here, so nothing waits for the release.
        xcb_grab_server(link.connection);
        xcb_prefetch_extension_data(link.connection, &xcb_randr_id);
        result = ChangeOnScreen(&link, screen, *request, deadline, &before, &plan, &sent);
    } else {
        result.cause = ConnectCause(deadline, link);
    }
    // A connection lost before the change went out changed nothing; after, the
    // screen itself is asked.
    const bool lost = link.connection != nullptr && !IsConnected(link.connection);
    CloseX11(&link);
    if (lost && sent)
        return Mine(Look(deadline, before, plan));
    if (lost && result.code != DISP_CHANGE_FAILED)
        result = Outcome{DISP_CHANGE_FAILED, WaitCause(deadline, "the X server")};
    return Mine(result);
}

// The command calls it through this type.
static_assert(std::is_same_v<BackendEntry, decltype(&KaliveroChange)>, "the entry's type");
