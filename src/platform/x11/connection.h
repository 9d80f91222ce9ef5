// A connection to the X server DISPLAY names whose every wait ends by a time.
#ifndef KALIVERO_PLATFORM_X11_CONNECTION_H
#define KALIVERO_PLATFORM_X11_CONNECTION_H

#include <cstddef>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "platform/deadline.h"
#include "platform/handle.h"

// XCB bounds no wait of its own, so a helper thread shuts the socket down at
// the cut: whatever XCB waits on then ends in a connection error. The same
// thread reads the X authority file first, which a home on the network can
// block, and is started before the socket is opened, so that its start
// overlaps the connection's. It shuts down a socket of its own, which XCB's
// duplicate shares, and only under the lock while the link is not closing: so
// the link closes without waiting for it to end, and it never touches a
// descriptor closed and handed out again. What the two share (X11Helper) is
// freed by the last to let go. The link closes itself when it goes: the
// helper told, then the connection, which releases a server grab, then the
// socket.
struct X11Helper;
struct X11Link {
    X11Link() = default;
    X11Link(const X11Link&) = delete;
    X11Link& operator=(const X11Link&) = delete;
    ~X11Link();

    xcb_connection_t* connection = nullptr;
    int screen = 0;
    Fd socket;
    std::shared_ptr<X11Helper> helper;
    bool closedAtSetup = false; // the server ended the connection before its setup
    std::string refusal;        // the reason it gave, if any
    std::string fault;          // a cause of our own, where the server wasn't reached
};

// Room for a refusing server's reason: the cause shows no more.
constexpr std::size_t kReasonSize = 256;

// The most of the X authority file that is read: real ones hold a few
// hundred bytes.
constexpr std::size_t kMostAuthorityBytes = 16384;

// Connects and reads the server's setup by the deadline, which is also the
// first cut; false on any failure. The link closes itself either way.
bool ConnectX11(Deadline deadline, X11Link* link);

// Moves the cut, earlier or later.
void CutX11At(X11Link* link, Deadline cut);

#endif
