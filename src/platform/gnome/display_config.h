// GNOME's org.gnome.Mutter.DisplayConfig as plain records: the state it reports
// and the configuration it takes, and the two calls over sd-bus.
#ifndef KALIVERO_PLATFORM_GNOME_DISPLAY_CONFIG_H
#define KALIVERO_PLATFORM_GNOME_DISPLAY_CONFIG_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/backend.h"
#include "platform/deadline.h"
#include "platform/handle.h"

// sd-bus objects owned, each let go by its own unref. A slot let go cancels
// its call where no reply came.
using Bus = Handle<sd_bus, sd_bus_close_unref>;
using Message = Handle<sd_bus_message, sd_bus_message_unref>;
using Slot = Handle<sd_bus_slot, sd_bus_slot_unref>;

struct GnomeMode {
    std::string id; // handed back exactly as given
    std::int32_t width = 0;
    std::int32_t height = 0;
    double hertz = 0;
    std::vector<double> scales;
    bool current = false;
    bool preferred = false;
    bool interlaced = false;
};

// A monitor's settings besides its mode, as GetCurrentState reports them. A
// configuration that lists the monitor without one resets it (color-mode to
// 0, HDR off), so each goes back as it came.
struct GnomeMonitorSettings {
    bool underscanning = false;
    bool colorModeReported = false;
    std::uint32_t colorMode = 0;
    bool rgbRangeReported = false;
    std::uint32_t rgbRange = 0; // mutter's: 1 automatic, 2 full, 3 limited
};

struct GnomeMonitor {
    std::string connector;
    std::vector<GnomeMode> modes;
    GnomeMonitorSettings settings;
};

struct GnomeLogicalMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    std::uint32_t transform = 0; // 0-3: quarter turns; 4-7: flipped, then turned
    bool primary = false;
    std::vector<std::string> connectors;
};

// Logical: the layout shows a mode at its size divided by the scale; physical:
// at its size. A state without the property is logical. Where mutter says a
// client may change it, a configuration without it falls back to mutter's
// default, so it goes back as it came.
constexpr std::uint32_t GnomeLogicalLayout = 1;
constexpr std::uint32_t GnomePhysicalLayout = 2;

struct GnomeState {
    std::uint32_t serial = 0;
    std::vector<GnomeMonitor> monitors;
    std::vector<GnomeLogicalMonitor> logicalMonitors;
    std::uint32_t layoutMode = GnomeLogicalLayout;
    bool layoutModeChangeable = false;
    bool atBound = false; // a reader stopped at kMostOutputs or kMostModes: not read
};

struct GnomeMonitorChoice {
    std::string connector;
    std::string modeId;
    GnomeMonitorSettings settings;
};

struct GnomeLogicalConfig {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<GnomeMonitorChoice> monitors;
};

enum class GnomeApplied {
    Done,
    Stale,       // another client changed the configuration since it was read
    InvalidMode, // mutter said a mode is invalid
    Lost,        // sent, but no answer came in time: it may have been applied
    Unsent,      // never sent: the deadline had passed, or the call couldn't be made
    Failed,
};

// What mutter answered, in its own words where it gave an error, and the
// state it showed right after, where that was asked for and came in time.
struct GnomeAnswer {
    GnomeApplied applied = GnomeApplied::Failed;
    std::string message;
    bool stateRead = false;
    GnomeState state;
};

// Whether the session bus address lists a TCP one, which can't be used.
bool NamesTcpBus();

// The session bus: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, else
// the caller's own /run/user/UID/bus; or null. It authenticates while the first call waits.
Bus ConnectSessionBus();

// Where the session bus listens, as the environment names it or, without it,
// in the caller's runtime directory; empty where no path says.
std::string BusSocketPath();

// By pidfd where both give one on a kernel whose pidfds name their process
// (pidfs), else by pid where both are known.
bool SameProcess(const PeerProcess& a, const PeerProcess& b);

// Whether the bus says DisplayConfig's owner is that process.
bool OwnsDisplayConfig(sd_bus* bus, Deadline deadline, const PeerProcess& compositor);

// False past kMostOutputs monitors or logical monitors, or kMostModes modes of
// a monitor, with state->atBound raised.
bool ReadCurrentState(sd_bus* bus, Deadline deadline, GnomeState* state);

// ApplyMonitorsConfig, method 1: temporary, asks no confirmation, stores nothing.
// It carries the serial of the state read, and its layout mode where that may
// be changed. Its answer is awaited until answerBy; with readAfter,
// GetCurrentState goes right behind it, and its state is awaited as long.
GnomeAnswer ApplyMonitorsConfig(sd_bus* bus, Deadline answerBy, const GnomeState& read,
                                const std::vector<GnomeLogicalConfig>& config, bool readAfter);

#endif
