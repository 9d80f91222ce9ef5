// The back ends behind ChangeDisplaySettingsA on builds without Windows. Each
// takes a record already checked by the entry and returns a Windows result code.
#ifndef KALIVERO_PLATFORM_BACKENDS_H
#define KALIVERO_PLATFORM_BACKENDS_H

#include <cstdint>

#include "platform/deadline.h"
#include "platform/display_settings.h"

// The process at the far end of a connection, as the kernel names it to this
// one: its pid (0 where it lies outside this pid namespace or is unknown), and
// a pidfd (-1: none), which names it even once its pid is reused.
struct PeerProcess {
    std::uint32_t pid = 0;
    int pidfd = -1;
};

LONG ChangeOnX11(const DEVMODEA& request, Deadline deadline);

// The Wayland compositor the environment names, when it takes the connection:
// then true, with the result. False when none is named or none listens.
bool ChangeOnWayland(const DEVMODEA& request, Deadline deadline, LONG* result);

// GNOME's DisplayConfig on the session bus, for a compositor without an output
// management protocol of its own: only when the bus's mutter is that
// compositor. Every wait ends by the deadline.
LONG ChangeOnGnome(const DEVMODEA& request, Deadline deadline, const PeerProcess& compositor);

#endif
