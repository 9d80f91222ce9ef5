// The X server DISPLAY names, reached as xcb_connect reaches it (the abstract
// socket, then the socket file, then TCP when no host is named; TCP to a named
// host) with the cookie xcb_connect would send, but without ever blocking past
// the deadline: xcb_connect blocks in connect() and in the setup's read.
#include "platform/x11/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A TCP connection under way: done, or failed, or the deadline passed.
static bool AwaitConnected(int fd, Deadline deadline)
{
    for (;;) {
        pollfd socket{fd, POLLOUT, 0};
        const int ready = poll(&socket, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Connects without blocking; a Unix socket whose backlog is full is tried
// again until the deadline. On failure -1, with errno from connect().
static int ConnectTo(const sockaddr* address, socklen_t size, Deadline deadline)
{
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (connect(fd, address, size) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            if (AwaitConnected(fd, deadline))
                return fd;
            errno = ETIMEDOUT;
            break;
        }
        if (errno != EAGAIN || MillisecondsLeft(deadline) == 0)
            break;
        poll(nullptr, 0, 10);
    }
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// An abstract name is the path after a zero byte, without a terminating zero:
// so the address has the same length either way.
static int ConnectUnix(const std::string& path, bool abstract, Deadline deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    if (start + path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path + start, path.data(), path.size());
    const std::size_t size = offsetof(sockaddr_un, sun_path) + path.size() + 1;
    return ConnectTo(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(size),
                     deadline);
}

static int ConnectTcp(std::string host, int display, Deadline deadline)
{
    constexpr int kFirstPort = 6000;
    if (display < 0 || display > 65535 - kFirstPort)
        return -1;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (host.empty())
        host = "localhost";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        hints.ai_flags |= AI_NUMERICHOST;
        hints.ai_family = AF_INET6;
    }
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(kFirstPort + display).c_str(), &hints, &found) !=
        0)
        return -1;
    int fd = -1;
    for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next)
        fd = ConnectTo(address->ai_addr, address->ai_addrlen, deadline);
    freeaddrinfo(found);
    const int on = 1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

static int OpenSocket(const std::string& host, int display, Deadline deadline)
{
    if (host.size() > 1 && host.front() == '/') // newer XCB's DISPLAY=/path/to/socket
        return ConnectUnix(host, false, deadline);
    if (!host.empty() && host != "unix")
        return ConnectTcp(host, display, deadline);
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    int fd = ConnectUnix(path, true, deadline);
    if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED))
        return fd;
    fd = ConnectUnix(path, false, deadline);
    return fd < 0 && host.empty() ? ConnectTcp(host, display, deadline) : fd;
}

// Empty when it can't be known.
static std::string HostName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// XCB's choice of cookie for the server at the socket's far end: this host's
// name for a local or loopback one, else its address. MIT-MAGIC-COOKIE-1 only.
static Xauth* FindCookie(int fd, int display)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return nullptr;
    std::uint16_t family = FamilyLocal;
    const unsigned char* address = nullptr;
    std::size_t length = 0;
    if (peer.ss_family == AF_INET6) {
        const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            address = in6.s6_addr + 12;
            length = 4;
        } else if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
            family = XCB_FAMILY_INTERNET_6;
            address = in6.s6_addr;
            length = 16;
        }
    } else if (peer.ss_family == AF_INET) {
        address = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
        length = 4;
    } else if (peer.ss_family != AF_UNIX) {
        return nullptr;
    }
    const unsigned char loopback[4] = {127, 0, 0, 1};
    if (length == 4 && std::memcmp(address, loopback, 4) != 0)
        family = XCB_FAMILY_INTERNET;
    const std::string host = family == FamilyLocal ? HostName() : std::string();
    if (family == FamilyLocal) {
        if (host.empty())
            return nullptr;
        address = reinterpret_cast<const unsigned char*>(host.data());
        length = host.size();
    }
    const std::string number = std::to_string(display);
    char name[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {name};
    const int lengths[] = {static_cast<int>(sizeof name - 1)};
    return XauGetBestAuthByAddr(
        family, static_cast<unsigned short>(length), reinterpret_cast<const char*>(address),
        static_cast<unsigned short>(number.size()), number.c_str(), 1, names, lengths);
}

static void* Watch(void* argument)
{
    auto* link = static_cast<X11Link*>(argument);
    std::unique_lock<std::mutex> held(link->lock);
    while (!link->closing) {
        const Deadline cut = link->cut;
        if (link->changed.wait_until(held, cut) == std::cv_status::timeout && !link->closing &&
            link->cut == cut) {
            shutdown(link->socket, SHUT_RDWR);
            break;
        }
    }
    return nullptr;
}

// XCB writes a refusing server's reason straight to file descriptor 2: the
// command's own line is to be the only one the user sees, so the reason is
// caught in a pipe, whose ends never block (a reason past its room is cut),
// and kept for that line.
static xcb_connection_t* ConnectQuietly(int fd, xcb_auth_info_t* auth, std::string* reason)
{
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int pipe[2] = {-1, -1};
    const bool caught =
        saved >= 0 && pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0 && dup2(pipe[1], STDERR_FILENO) >= 0;
    xcb_connection_t* connection = xcb_connect_to_fd(fd, auth);
    if (caught) {
        dup2(saved, STDERR_FILENO);
        char text[kReasonSize];
        const ssize_t length = read(pipe[0], text, sizeof text);
        if (length > 0)
            reason->assign(text, static_cast<std::size_t>(length));
    }
    for (const int end : pipe)
        if (end >= 0)
            close(end);
    if (saved >= 0)
        close(saved);
    return connection;
}

bool ConnectX11(Deadline deadline, X11Link* link)
{
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &link->screen) == 0)
        return false;
    link->socket = OpenSocket(host, display, deadline);
    std::free(host);
    if (link->socket < 0)
        return false;
    link->cut = deadline;
    // Without a watchdog, nothing would bound the waits: no connection then.
    link->watching = pthread_create(&link->watchdog, nullptr, Watch, link) == 0;
    if (!link->watching)
        return false;
    // XCB takes the descriptor it is given, and closes it when it is done.
    const int fd = fcntl(link->socket, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return false;
    Xauth* cookie = FindCookie(link->socket, display);
    xcb_auth_info_t auth{};
    if (cookie != nullptr)
        auth =
            xcb_auth_info_t{cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    link->connection = ConnectQuietly(fd, cookie != nullptr ? &auth : nullptr, &link->refusal);
    if (cookie != nullptr)
        XauDisposeAuth(cookie);
    const bool connected = xcb_connection_has_error(link->connection) == 0;
    link->closedAtSetup = !connected && MillisecondsLeft(deadline) > 0;
    return connected;
}

void CutX11At(X11Link* link, Deadline cut)
{
    const std::lock_guard<std::mutex> held(link->lock);
    link->cut = cut;
    link->changed.notify_one();
}

void CloseX11(X11Link* link)
{
    if (link->watching) {
        {
            const std::lock_guard<std::mutex> held(link->lock);
            link->closing = true;
            link->changed.notify_one();
        }
        pthread_join(link->watchdog, nullptr);
    }
    if (link->connection != nullptr)
        xcb_disconnect(link->connection);
    if (link->socket >= 0)
        close(link->socket);
}
