// The X server DISPLAY names, reached as xcb_connect reaches it (the abstract
// socket, then the socket file, then TCP when no host is named; TCP to a named
// host) with the cookie xcb_connect would send, but without ever blocking past
// the deadline: xcb_connect blocks in connect() and in the setup's read.
#include "platform/x11/connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/causes.h"
#include "platform/handle.h"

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
// again until the deadline. On failure none, with errno from connect().
static Fd ConnectTo(const sockaddr* address, socklen_t size, Deadline deadline)
{
    Fd fd(socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return Fd();
    for (;;) {
        if (connect(fd.get(), address, size) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            if (AwaitConnected(fd.get(), deadline))
                return fd;
            errno = ETIMEDOUT;
            break;
        }
        if (errno != EAGAIN)
            break;
        // A backlog still full at the deadline is the server's wait, not a
        // want of our own: tried to the deadline itself, which tells the cause.
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
        poll(nullptr, 0, 10);
    }
    return Fd();
}

// An abstract name is the path after a zero byte, without a terminating zero:
// so the address has the same length either way.
static Fd ConnectUnix(const std::string& path, bool abstract, Deadline deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    if (start + path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return Fd();
    }
    std::memcpy(address.sun_path + start, path.data(), path.size());
    const std::size_t size = offsetof(sockaddr_un, sun_path) + path.size() + 1;
    return ConnectTo(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(size),
                     deadline);
}

// A host name's lookup, which glibc's resolver may carry on for 20 seconds and
// more: asked of getaddrinfo_a and awaited until the deadline. A lookup still
// under way then is left to glibc's thread, with its request, which is never
// freed: that thread may still write to it. Null on failure, with errno set
// where the system ran short.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

using Addresses = Handle<addrinfo, freeaddrinfo>;

static Addresses LookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                        Deadline deadline)
{
    std::unique_ptr<Lookup> lookup(new (std::nothrow) Lookup);
    if (lookup == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    lookup->host = host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->request};
    int status = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    if (status != 0) {
        errno = status == EAI_MEMORY || status == EAI_AGAIN ? ENOMEM : 0;
        return nullptr;
    }
    // To the deadline itself, not the millisecond before it: the cause is told
    // by whether it has passed.
    while ((status = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        const timespec wait{static_cast<time_t>(left / 1000000000),
                            static_cast<long>(left % 1000000000)};
        gai_suspend(requests, 1, &wait);
    }
    if (status == EAI_INPROGRESS) {
        const int cancelled = gai_cancel(&lookup->request);
        if (cancelled == EAI_NOTCANCELED) {
            static_cast<void>(lookup.release()); // abandoned, as said
            errno = ETIMEDOUT;
            return nullptr;
        }
        status = cancelled == EAI_ALLDONE ? gai_error(&lookup->request) : EAI_CANCELED;
    }
    Addresses found(status == 0 ? lookup->request.ar_result : nullptr);
    errno = status == EAI_MEMORY ? ENOMEM : status == EAI_CANCELED ? ETIMEDOUT : 0;
    return found;
}

static Fd ConnectTcp(std::string host, int display, Deadline deadline)
{
    constexpr int kFirstPort = 6000;
    if (display < 0 || display > 65535 - kFirstPort)
        return Fd();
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
    const Addresses found = LookUp(host, std::to_string(kFirstPort + display), hints, deadline);
    if (found == nullptr)
        return Fd();
    Fd fd;
    for (const addrinfo* address = found.get(); address != nullptr && fd.get() < 0;
         address = address->ai_next)
        fd = ConnectTo(address->ai_addr, address->ai_addrlen, deadline);
    const int on = 1;
    if (fd.get() >= 0)
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

static Fd OpenSocket(const std::string& host, int display, Deadline deadline)
{
    if (host.size() > 1 && host.front() == '/') // newer XCB's DISPLAY=/path/to/socket
        return ConnectUnix(host, false, deadline);
    if (!host.empty() && host != "unix")
        return ConnectTcp(host, display, deadline);
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    Fd fd = ConnectUnix(path, true, deadline);
    if (fd.get() >= 0 || (errno != ENOENT && errno != ECONNREFUSED))
        return fd;
    fd = ConnectUnix(path, false, deadline);
    if (fd.get() < 0 && host.empty())
        return ConnectTcp(host, display, deadline);
    return fd;
}

// Empty when it can't be known.
static std::string HostName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// What the connection and its helper share. At the deadline the helper may be
// left to itself, blocked reading the authority file, holding its share; the
// module it runs in is never unloaded (src/platform/load_module.cpp).
struct X11Helper {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<X11Helper> own; // the helper's share, until it takes it
    // The authority file: the helper's alone until `read`.
    std::string path; // empty: none to read
    bool read = false;
    int error = 0;      // errno of its open or read; ENOENT: no file, no cookie
    bool unfit = false; // not a regular file, or over kMostAuthorityBytes
    std::size_t length = 0;
    // One byte past the bound tells a file that grew meanwhile.
    char bytes[kMostAuthorityBytes + 1];
    // The watch.
    int socket = -1; // shut down at the cut, once there is one
    Deadline cut;
    bool cutPassed = false;
    bool closing = false;
};

static void ReadAuthority(X11Helper* file)
{
    // Non-blocking, so that a FIFO without a writer opens, to be refused.
    const Fd fd(open(file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        file->error = errno;
        return;
    }
    struct stat status {
    };
    file->unfit = fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
                  status.st_size > static_cast<off_t>(kMostAuthorityBytes);
    std::size_t length = 0;
    while (!file->unfit && length < sizeof file->bytes) {
        const ssize_t got = read(fd.get(), file->bytes + length, sizeof file->bytes - length);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file->error = errno;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    file->unfit = file->unfit || length > kMostAuthorityBytes;
    file->length = length;
}

// Reads the file, then watches until the link closes; takes no memory of the
// heap while the link waits for it (a thread's first malloc sets up an arena).
static void* Help(void* argument)
{
    // The thread's own share, held until it ends.
    const std::shared_ptr<X11Helper> share = std::move(static_cast<X11Helper*>(argument)->own);
    X11Helper* helper = share.get();
    if (!helper->path.empty())
        ReadAuthority(helper);
    std::unique_lock<std::mutex> held(helper->lock);
    helper->read = true;
    helper->changed.notify_all();
    while (!helper->closing) {
        const Deadline cut = helper->cut;
        if (helper->changed.wait_until(held, cut) == std::cv_status::timeout && !helper->closing &&
            helper->cut == cut) {
            helper->cutPassed = true;
            if (helper->socket >= 0)
                shutdown(helper->socket, SHUT_RDWR);
            break;
        }
    }
    // Before the share goes, which may free the lock.
    held.unlock();
    return nullptr;
}

// The helper, cut at the deadline; false where no thread could be started.
static bool StartHelper(Deadline deadline, X11Link* link)
{
    // Not zeroed: only the bytes read are ever looked at.
    auto helper = std::make_shared_for_overwrite<X11Helper>();
    const char* path = XauFileName();
    if (path != nullptr)
        helper->path = path;
    helper->cut = deadline;
    helper->own = helper;
    pthread_attr_t attributes;
    pthread_t thread{};
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // Room enough: the file's bytes are in the record.
        pthread_attr_setstacksize(&attributes, 65536);
        started = pthread_create(&thread, &attributes, Help, helper.get()) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        helper->own.reset();
        return false;
    }
    link->helper = std::move(helper);
    return true;
}

// The socket to shut down at the cut; at once where the cut has passed.
static void Watch(X11Link* link)
{
    X11Helper* helper = link->helper.get();
    const std::lock_guard<std::mutex> held(helper->lock);
    helper->socket = link->socket.get();
    if (helper->cutPassed)
        shutdown(link->socket.get(), SHUT_RDWR);
}

// Where the cause of a failure is the command's own want of a resource, that
// cause; else empty.
static std::string ShortOf(int error)
{
    if (error == EMFILE || error == ENFILE)
        return kDescriptorsCause;
    if (error == ENOMEM || error == ENOBUFS || error == EAGAIN)
        return kMemoryCause;
    return std::string();
}

// The file's bytes by the deadline; false with *fault set where it can't be
// used. No file, or one that can't be read, is no cookie, as for libXau.
static bool ReadAuthorityBy(Deadline deadline, X11Helper* file, std::string* bytes,
                            std::string* fault)
{
    std::unique_lock<std::mutex> held(file->lock);
    if (!file->changed.wait_until(held, deadline, [&] { return file->read; })) {
        *fault = WaitCause(deadline, "the X authority file");
        return false;
    }
    if (file->unfit) {
        *fault = kXauthorityCause;
        return false;
    }
    *fault = ShortOf(file->error);
    if (!fault->empty())
        return false;
    bytes->assign(file->bytes, file->length);
    return true;
}

// A record of the X authority file, XauReadAuth's.
using Cookie = Handle<Xauth, XauDisposeAuth>;

static bool Equal(const char* a, std::size_t aLength, const char* b, std::size_t bLength)
{
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

// The first entry for that address and display with an MIT-MAGIC-COOKIE-1, as
// libXau's XauGetBestAuthByAddr picks it, read from the bytes: a wild family
// or an empty display number matches any.
static Cookie CookieIn(std::string& bytes, std::uint16_t family, const char* address,
                       std::size_t addressLength, const std::string& number)
{
    if (bytes.empty())
        return nullptr;
    const Handle<FILE, std::fclose> stream(fmemopen(bytes.data(), bytes.size(), "r"));
    if (stream == nullptr)
        return nullptr;
    constexpr char kName[] = "MIT-MAGIC-COOKIE-1";
    Cookie found;
    while (found == nullptr) {
        Cookie entry(XauReadAuth(stream.get()));
        if (entry == nullptr)
            break;
        const bool place = entry->family == FamilyWild ||
                           (entry->family == family &&
                            Equal(entry->address, entry->address_length, address, addressLength));
        const bool display = entry->number_length == 0 || Equal(entry->number, entry->number_length,
                                                                number.data(), number.size());
        if (place && display && Equal(entry->name, entry->name_length, kName, sizeof kName - 1))
            found = std::move(entry);
    }
    return found;
}

// XCB's choice of cookie for the server at the socket's far end: this host's
// name for a local or loopback one, else its address. MIT-MAGIC-COOKIE-1 only.
static Cookie FindCookie(int fd, int display, Deadline deadline, X11Helper* file,
                         std::string* fault)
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
    std::string bytes;
    if (!ReadAuthorityBy(deadline, file, &bytes, fault))
        return nullptr;
    return CookieIn(bytes, family, reinterpret_cast<const char*>(address), length,
                    std::to_string(display));
}

// XCB writes a refusing server's reason straight to file descriptor 2: the
// command's own line is to be the only one the user sees, so the reason is
// caught in a pipe, whose ends never block (a reason past its room is cut),
// and kept for that line. Without the pipe XCB is not let to write at all:
// null, with errno.
static xcb_connection_t* ConnectQuietly(Fd fd, xcb_auth_info_t* auth, std::string* reason)
{
    const Fd saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    int ends[2] = {-1, -1};
    const bool piped = saved.get() >= 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
    const Fd readEnd(ends[0]);
    const Fd writeEnd(ends[1]);
    const bool caught = piped && dup2(writeEnd.get(), STDERR_FILENO) >= 0;
    const int error = errno;
    xcb_connection_t* connection = nullptr;
    if (caught) {
        connection = xcb_connect_to_fd(fd.release(), auth);
        dup2(saved.get(), STDERR_FILENO);
        char text[kReasonSize];
        const ssize_t length = read(readEnd.get(), text, sizeof text);
        if (length > 0)
            reason->assign(text, static_cast<std::size_t>(length));
    }
    errno = error;
    return connection;
}

bool ConnectX11(Deadline deadline, X11Link* link)
{
    char* parsed = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &parsed, &display, &link->screen) == 0)
        return false;
    const Handle<char, std::free> host(parsed);
    // Without the helper, nothing would bound the waits: no connection then.
    if (!StartHelper(deadline, link)) {
        link->fault = kMemoryCause;
        return false;
    }
    link->socket = OpenSocket(host.get(), display, deadline);
    if (link->socket.get() < 0) {
        link->fault = ShortOf(errno);
        return false;
    }
    Watch(link);
    // XCB takes the descriptor it is given, and closes it when it is done.
    Fd fd(fcntl(link->socket.get(), F_DUPFD_CLOEXEC, 3));
    if (fd.get() < 0) {
        link->fault = ShortOf(errno);
        return false;
    }
    const Cookie cookie =
        FindCookie(link->socket.get(), display, deadline, link->helper.get(), &link->fault);
    if (!link->fault.empty())
        return false;
    xcb_auth_info_t auth{};
    if (cookie != nullptr)
        auth =
            xcb_auth_info_t{cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    link->connection =
        ConnectQuietly(std::move(fd), cookie != nullptr ? &auth : nullptr, &link->refusal);
    if (link->connection == nullptr) {
        link->fault = ShortOf(errno);
        if (link->fault.empty())
            link->fault = kDescriptorsCause;
        return false;
    }
    if (xcb_connection_has_error(link->connection) == XCB_CONN_CLOSED_MEM_INSUFFICIENT) {
        link->fault = kMemoryCause;
        return false;
    }
    const bool connected = xcb_connection_has_error(link->connection) == 0;
    link->closedAtSetup = !connected && MillisecondsLeft(deadline) > 0;
    return connected;
}

void CutX11At(X11Link* link, Deadline cut)
{
    X11Helper* helper = link->helper.get();
    const std::lock_guard<std::mutex> held(helper->lock);
    helper->cut = cut;
    helper->changed.notify_all();
}

// Once closing is set, under the lock, the helper touches no socket: so
// neither waits for the other.
X11Link::~X11Link()
{
    if (helper != nullptr) {
        const std::lock_guard<std::mutex> held(helper->lock);
        helper->closing = true;
        helper->changed.notify_all();
    }
    if (connection != nullptr)
        xcb_disconnect(connection);
}
