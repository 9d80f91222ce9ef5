// The Windows call carried out with RandR on the X screen's primary output.
// XCB hands errors back as values, so nothing here prints or exits on its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/x11/module.h"
#include "platform/x11/x11_desktop.h"

static bool IsConnected(xcb_connection_t* connection)
{
    return xcb_connection_has_error(connection) == 0;
}

// XCB writes a refusing server's reason straight to file descriptor 2; the
// command's own line is to be the only one the user sees.
static xcb_connection_t* ConnectQuietly(int* screenNumber)
{
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool hidden = saved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0;
    xcb_connection_t* connection = xcb_connect(nullptr, screenNumber);
    if (hidden)
        dup2(saved, STDERR_FILENO);
    if (null >= 0)
        close(null);
    if (saved >= 0)
        close(saved);
    return connection;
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

static LONG ChangeOnScreen(xcb_connection_t* connection, const xcb_screen_t* screen,
                           const DEVMODEA& request)
{
    constexpr const char* xwayland = "XWAYLAND";
    const auto xwaylandCookie = xcb_query_extension(
        connection, static_cast<std::uint16_t>(std::strlen(xwayland)), xwayland);
    if (!HasRandr(connection) || IsXwayland(connection, xwaylandCookie))
        return DISP_CHANGE_FAILED;
    X11Desktop x11{};
    if (!ReadX11Desktop(connection, screen, &x11) || HasXwaylandOutputs(x11.desktop))
        return DISP_CHANGE_FAILED;
    const DesktopPlan plan = PlanDisplayChange(x11.desktop, request);
    if (plan.result != DISP_CHANGE_SUCCESSFUL || !plan.changes)
        return plan.result;
    return ApplyX11Plan(connection, x11, plan);
}

extern "C" __attribute__((visibility("default"))) LONG KaliveroChangeOnX11(const DEVMODEA* request)
{
    int screenNumber = 0;
    xcb_connection_t* connection = ConnectQuietly(&screenNumber);
    LONG result = DISP_CHANGE_FAILED;
    const xcb_screen_t* screen =
        IsConnected(connection) ? ScreenAt(connection, screenNumber) : nullptr;
    if (screen != nullptr) {
        // Held from before the first reading until the connection closes, so
        // that no other client changes the configuration in between; it travels
        // with the first requests and costs no round trip. Every change was
        // answered before we get back here, so nothing waits for the release.
        xcb_grab_server(connection);
        xcb_prefetch_extension_data(connection, &xcb_randr_id);
        result = ChangeOnScreen(connection, screen, *request);
        // Cut off before the server confirmed it all, the change can't be vouched for.
        if (!IsConnected(connection))
            result = DISP_CHANGE_FAILED;
    }
    xcb_disconnect(connection);
    return result;
}

// The command calls it through this type.
static_assert(std::is_same_v<X11Entry, decltype(&KaliveroChangeOnX11)>, "the entry's type");
