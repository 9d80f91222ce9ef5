// Every cause a refusal gives on Linux, in one place: the short reason the
// command prints after the code. Each is one line, in the user's terms.
#ifndef KALIVERO_PLATFORM_CAUSES_H
#define KALIVERO_PLATFORM_CAUSES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/deadline.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/mode.h"

constexpr const char* kNoDisplayCause = "no X display or Wayland compositor is named";
constexpr const char* kNoCompositorCause =
    "no Wayland compositor answers where one is named, and no X display is named";
constexpr const char* kNoBusCause =
    "the compositor offers no output management, and the session bus can't be reached";
constexpr const char* kXwaylandCause = "the X server is Xwayland, whose modes change no screen: "
                                       "name the Wayland session in WAYLAND_DISPLAY";
constexpr const char* kNoRandrCause = "the X server has no RandR extension";
constexpr const char* kOldRandrCause = "the X server's RandR is older than 1.3";
constexpr const char* kNoOutputManagementCause = "the compositor offers no output management";
constexpr const char* kNoOutputShownCause = "no output is shown";
constexpr const char* kTooLargeCause =
    "the desktop has over 64 outputs, or an output over 1024 modes";
constexpr const char* kDesktopUnreadCause = "the desktop's outputs can't be read";
constexpr const char* kCancelledCause =
    "the compositor's outputs changed while the change was made";
constexpr const char* kNoNameCause = "mutter gave no name to a mode the change needs";

constexpr const char* kDescriptorsCause = "the command ran short of file descriptors";
constexpr const char* kMemoryCause = "the command ran short of memory";
constexpr const char* kXauthorityCause =
    "the X authority file is not a regular file of at most 16 KiB";
constexpr const char* kTcpBusCause =
    "the session bus is reached over TCP, where it can't tell who connects";
constexpr const char* kInheritedSocketCause =
    "WAYLAND_SOCKET names no connected Unix socket beyond the standard streams";

// Followed by what the dynamic linker said of the module, or of a library it needs.
constexpr const char* kModuleCause = "the back end can't be loaded: ";

// "can't open display :89", and why where the X connection says.
std::string DisplayCause(const std::string& display, const char* why);

// The output lists no mode of that size (at that rate, unless any will do),
// and what it offers instead, as much as the cause holds, in whole numbers.
std::string NoModeCause(const std::string& output, std::uint32_t width, std::uint32_t height,
                        std::uint32_t hertz, const ModeOffer& offer);

// A depth the command shows, deeper than the screen's own.
std::string DepthCause(std::uint32_t bitsPerPixel, std::uint32_t screenBitsPerPixel);

// A depth the command never shows, whatever the screen.
std::string UnknownDepthCause(std::uint32_t bitsPerPixel);

std::string OverMaximumCause(std::uint64_t width, std::uint64_t height, std::uint32_t maxWidth,
                             std::uint32_t maxHeight);

// Nothing names the session, and no compositor of the caller's answers in
// the runtime directory (directory empty: there was none to look in).
std::string NoSessionFoundCause(const std::string& directory, std::uint32_t uid);

// More than one of the caller's compositors answers there: which, by name.
std::string SeveralSessionsCause(const std::vector<std::string>& names);

// WAYLAND_DISPLAY names a socket under XDG_RUNTIME_DIR, which is unset.
std::string NoRuntimeDirCause(const std::string& name);

// The socket, or its directory, turned this uid away; owner: whose it is,
// where that could be seen.
std::string SocketPermissionCause(const std::string& path, const std::uint32_t* owner,
                                  std::uint32_t uid);

// The session bus took the connection, then dropped it: it is another user's.
std::string BusOwnerCause(const std::string& path, std::uint32_t owner, std::uint32_t uid);

// The peer said no: its own words, where it gave any.
std::string RefusedCause(const char* who, const std::string& message);

// The peer said yes, but the output shows another mode (width 0: none at
// all; millihertz 0: at no rate it tells).
std::string ShownCause(const char* who, const char* accepted, const std::string& output,
                       std::uint32_t width, std::uint32_t height, std::uint32_t millihertz);

// A wait that ended without its answer: by the deadline, or on a broken
// connection. what: what was awaited.
std::string WaitCause(Deadline deadline, const char* what);

// An answer that never came, though the connection lives and a later one did.
std::string LostOnTheWayCause(const char* what);

// A peer's text as the terminal is to read it: valid UTF-8 is kept; C0, DEL,
// C1 and the bidirectional embeddings, overrides and isolates, which could
// show the line in another order than it is, become spaces; each byte that
// is not part of valid UTF-8 becomes '?'.
std::string CleanText(std::string_view text);

// The trace's lines: each starts so, and is at most kTraceLineSize bytes, its
// line break included.
constexpr const char* kTracePrefix = "kalivero trace: ";
constexpr std::size_t kTraceLineSize = 240;
// An output's name is cut here in the trace, so the facts after it still show.
constexpr std::size_t kTraceNameSize = 64;

// What one step of a change saw, for the trace; what a step lacks stays null.
struct TraceFacts {
    const char* step = "";             // "read", "plan", "answer"...
    const Desktop* desktop = nullptr;  // its outputs: where each is, what it shows
    bool modes = false;                // and each output's modes
    const DesktopPlan* plan = nullptr; // what is sent, over `desktop`, which names its outputs
    const Answer* answer = nullptr;    // what came back
    const Outcome* outcome = nullptr;  // what it comes to
    std::string_view fact;             // anything else, in words
};

// Appends the step's lines, each cleaned as CleanText does and cut at a whole
// character; where the trace is full, says so once and takes no more. One
// entry, so a module binds one function for the trace.
void Trace(TraceText* trace, const TraceFacts& facts);

#endif
