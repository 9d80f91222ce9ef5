// The caller's runtime directory, where its sessions keep their sockets, and
// whose process is at the far end of one: what the Wayland and GNOME modules
// both read of a session nobody named.
#ifndef KALIVERO_PLATFORM_RUNTIME_DIR_H
#define KALIVERO_PLATFORM_RUNTIME_DIR_H

#include <string>

#include <sys/types.h>

// XDG_RUNTIME_DIR where set; else /run/user/UID for the caller's own uid,
// where that is a directory the caller owns with mode 0700; else empty.
std::string RuntimeDirectory();

// The uid of the process at the far end of a connected Unix socket; false
// where the kernel does not say.
bool PeerUid(int fd, uid_t* uid);

// Who owns the socket at path, or, where its directory may not be searched,
// that directory; false where neither can be looked at.
bool OwnerOf(const std::string& path, uid_t* uid);

// The uid of the process that listens at the socket path, read by a
// connection that sends nothing; false where none takes it at once.
bool ListenerUid(const std::string& path, uid_t* uid);

#endif
