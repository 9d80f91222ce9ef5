/*
 * Finds the directory of the user's session sockets and tells which uid is behind a socket.
 * RuntimeDirectory and OwnerOf ask the file system, PeerUid the kernel's record of a connected
 * peer. ListenerUid makes its own connection, then asks PeerUid.
 */
#include "platform/runtime_dir.h"

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/handle.h"

std::string RuntimeDirectory()
{
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set != nullptr && set[0] != '\0')
        return set;
    // Made by logind for a user with a session, and only then: one left by
    // another user, or opened to others, is not this user's.
    std::string own = "/run/user/" + std::to_string(geteuid());
    struct stat status {
    };
    // lstat does not follow a symbolic link, so one in this place fails the directory test.
    if (lstat(own.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 07777) != 0700)
        return std::string();
    return own;
}

bool PeerUid(int fd, uid_t* uid)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    *uid = credentials.uid;
    return true;
}

bool OwnerOf(const std::string& path, uid_t* uid)
{
    struct stat status {
    };
    const std::size_t slash = path.rfind('/');
    // For /run/user/1000/bus this is /run/user/1000; for /bus, slash is 0 and the root is taken.
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    if (lstat(path.c_str(), &status) != 0 &&
        (slash == std::string::npos || lstat(directory.c_str(), &status) != 0))
        return false;
    *uid = status.st_uid;
    return true;
}

bool ListenerUid(const std::string& path, uid_t* uid)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too, so a path of exactly sun_path's size is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so a listener with a full backlog fails the connect instead of stalling the
    // caller.
    const Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    return fd.get() >= 0 &&
           connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           PeerUid(fd.get(), uid);
}
