// Connecting to the named compositor and waiting on it, never past a deadline.
// libwayland-client would print protocol errors on standard error: it is given
// a handler that keeps them quiet, so the command's one line stays the only one.
#include "platform/wayland/session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include "kde-output-management-v2-client-protocol.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"

// Linux 6.5 and later; Debian 12's headers predate it.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

static void Quiet(const char* /*format*/, va_list /*arguments*/)
{
}

std::string NamedSocketPath()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || name[0] == '\0')
        return std::string();
    if (name[0] == '/')
        return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return std::string();
    return std::string(runtime) + "/" + name;
}

// libwayland's own connect blocks, forever when a hung compositor's backlog is
// full: here the socket keeps trying without blocking until the deadline.
static Fd ConnectSocket(const std::string& path, Deadline deadline, bool* timedOut, int* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return Fd();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return Fd();
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const bool full = errno == EAGAIN || errno == EINTR;
        if (!full || MillisecondsLeft(deadline) == 0) {
            *timedOut = full;
            *error = errno;
            return Fd();
        }
        poll(nullptr, 0, 10);
    }
    // Blocking again, as libwayland makes its own.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return Fd();
    return fd;
}

// libwayland would read the number with strtol and keep its low 32 bits, so
// that 4294967298 is 2; and take any descriptor, standard error included,
// whose closing on disconnect then silences our line. Here the number is
// decimal digits alone, under INT_MAX; 0, 1 and 2 are the command's own
// streams, whatever they are connected to (under systemd, 1 and 2 are Unix
// sockets to the journal).
int InheritedSocket()
{
    const char* text = std::getenv("WAYLAND_SOCKET");
    if (text == nullptr || text[0] == '\0')
        return -1;
    long number = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || number > (INT_MAX - (*text - '0')) / 10)
            return -1;
        number = number * 10 + (*text - '0');
    }
    const int fd = static_cast<int>(number);
    if (fd <= STDERR_FILENO)
        return -1;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int type = 0;
    socklen_t typeSize = sizeof type;
    const bool unixStream = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                            address.ss_family == AF_UNIX &&
                            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 &&
                            type == SOCK_STREAM;
    size = sizeof address;
    return unixStream && getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? fd
                                                                                            : -1;
}

Display ConnectPath(const std::string& path, Deadline deadline, bool* timedOut, int* error)
{
    *timedOut = false;
    *error = 0;
    wl_log_set_handler_client(Quiet);
    Fd fd = ConnectSocket(path, deadline, timedOut, error);
    if (fd.get() < 0)
        return nullptr;
    // It takes the descriptor, and closes it if it fails.
    return Display(wl_display_connect_to_fd(fd.release()));
}

Display ConnectSession(Deadline deadline, bool* timedOut, int* error)
{
    *timedOut = false;
    *error = 0;
    wl_log_set_handler_client(Quiet);
    // An inherited connection needs no connect; kept from any program we start,
    // as libwayland keeps it.
    if (IsNamed("WAYLAND_SOCKET")) {
        const int fd = InheritedSocket();
        return fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0
                   ? Display(wl_display_connect_to_fd(fd))
                   : nullptr;
    }
    return ConnectPath(NamedSocketPath(), deadline, timedOut, error);
}

// Older kernels answer SO_PEERPIDFD with ENOPROTOOPT: then the pid alone.
PeerProcess PeerOf(wl_display* display)
{
    const int fd = wl_display_get_fd(display);
    PeerProcess peer{0, -1};
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0)
        peer.pid = static_cast<std::uint32_t>(credentials.pid);
    int pidfd = -1;
    size = sizeof pidfd;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0)
        peer.pidfd = pidfd;
    return peer;
}

// Waits for the socket to be ready; false at the deadline or on an error.
static bool WaitFor(wl_display* display, short events, Deadline deadline)
{
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return false;
        pollfd socket{wl_display_get_fd(display), events, 0};
        const int ready = poll(&socket, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Sends what is queued, waiting while the socket is full.
static bool Flush(wl_display* display, Deadline deadline)
{
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN || !WaitFor(display, POLLOUT, deadline))
            return false;
    }
    return true;
}

bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline)
{
    while (!*done) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        if (*done)
            break;
        if (wl_display_prepare_read(display) != 0)
            continue; // events were queued meanwhile: dispatch them first
        if (!Flush(display, deadline) || !WaitFor(display, POLLIN, deadline)) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
    return wl_display_get_error(display) == 0;
}

static void SetDone(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/)
{
    *static_cast<bool*>(data) = true;
}

static const wl_callback_listener kSyncListener = {.done = SetDone};

bool RoundTrip(wl_display* display, Deadline deadline)
{
    bool done = false; // before the callback that points at it
    const Proxy<wl_callback, wl_callback_destroy> callback(wl_display_sync(display));
    if (callback == nullptr)
        return false;
    wl_callback_add_listener(callback.get(), &kSyncListener, &done);
    return DispatchUntil(display, &done, deadline);
}

static void AddGlobal(WaylandSession* session, std::uint32_t name, const char* interface,
                      std::uint32_t version)
{
    if (session->globals.size() == kMostGlobals)
        session->tooManyGlobals = true;
    else
        session->globals.push_back(WaylandGlobal{name, interface, version});
}

// A global gone is never bound: a compositor may treat that as a protocol error.
static void RemoveGlobal(WaylandSession* session, std::uint32_t name)
{
    auto& globals = session->globals;
    globals.erase(
        std::remove_if(globals.begin(), globals.end(),
                       [name](const WaylandGlobal& global) { return global.name == name; }),
        globals.end());
}

// wl_registry's events, in the order the core protocol declares them.
constexpr std::uint32_t kGlobalEvent = 0;
constexpr std::uint32_t kGlobalRemoveEvent = 1;

// The registry's events are taken by a dispatcher of our own, not a listener:
// libwayland calls a listener through libffi, the call prepared anew for each
// event, and sway announces 38 to 55 globals, which cost a sixth of a switch's
// instructions that way.
static int RegistryEvent(const void* /*implementation*/, void* registry, std::uint32_t opcode,
                         const wl_message* /*message*/, wl_argument* arguments)
{
    auto* session =
        static_cast<WaylandSession*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(registry)));
    if (opcode == kGlobalEvent)
        AddGlobal(session, arguments[0].u, arguments[1].s, arguments[2].u);
    else if (opcode == kGlobalRemoveEvent)
        RemoveGlobal(session, arguments[0].u);
    return 0;
}

void DestroyRegistry(wl_registry* registry)
{
    wl_registry_destroy(registry);
}

bool ReadGlobals(WaylandSession* session)
{
    session->registry.reset(wl_display_get_registry(session->display.get()));
    if (session->registry == nullptr)
        return false;
    wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(session->registry.get()), RegistryEvent,
                            nullptr, session);
    return RoundTrip(session->display.get(), session->deadline) && !session->tooManyGlobals;
}

bool IsBroken(const WaylandSession& session)
{
    if (wl_display_get_error(session.display.get()) != 0)
        return true;
    // libwayland records no error for a write that found the socket closed.
    pollfd socket{wl_display_get_fd(session.display.get()), 0, 0};
    return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR)) != 0;
}

bool ConnectAgain(const WaylandSession& broken, WaylandSession* session)
{
    if (broken.inherited)
        return false;
    bool timedOut = false;
    int error = 0;
    session->deadline = broken.deadline;
    session->path = broken.path;
    session->display = ConnectPath(broken.path, broken.deadline, &timedOut, &error);
    return session->display != nullptr && ReadGlobals(session);
}

static bool IsOf(const WaylandGlobal& global, const wl_interface& interface)
{
    return global.interface == interface.name;
}

const WaylandGlobal* FindGlobal(const WaylandSession& session, const wl_interface& interface)
{
    const auto found =
        std::find_if(session.globals.begin(), session.globals.end(),
                     [&interface](const WaylandGlobal& global) { return IsOf(global, interface); });
    return found != session.globals.end() ? &*found : nullptr;
}

void* BindGlobal(const WaylandSession& session, const WaylandGlobal& global,
                 const wl_interface& interface, std::uint32_t spoken)
{
    if (!IsOf(global, interface))
        return nullptr;
    return wl_registry_bind(session.registry.get(), global.name, &interface,
                            std::min(global.version, spoken));
}

std::string ReadCause(const WaylandSession& session)
{
    if (IsBroken(session) || MillisecondsLeft(session.deadline) == 0)
        return WaitCause(session.deadline, "the compositor's outputs");
    if (session.tooManyGlobals)
        return kTooLargeCause;
    // Its output manager may have gone since the first try.
    if (FindGlobal(session, kde_output_management_v2_interface) == nullptr &&
        FindGlobal(session, zwlr_output_manager_v1_interface) == nullptr)
        return kNoOutputManagementCause;
    return kDesktopUnreadCause;
}
