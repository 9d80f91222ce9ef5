// Which output the Windows call changes: Windows' primary display.
#ifndef KALIVERO_PLATFORM_DESKTOP_TARGET_H
#define KALIVERO_PLATFORM_DESKTOP_TARGET_H

#include <cstddef>
#include <optional>

#include "platform/desktop/desktop.h"

// The output the desktop's rule names, or none when none is lit.
std::optional<std::size_t> ChooseTarget(const Desktop& desktop);

#endif
