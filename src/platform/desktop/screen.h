// The screen a layout needs (X11's; the others have none to size): the
// bounding box of the shown outputs from the origin, within the screen's
// limits.
#ifndef KALIVERO_PLATFORM_DESKTOP_SCREEN_H
#define KALIVERO_PLATFORM_DESKTOP_SCREEN_H

#include <optional>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/desktop/layout.h"

struct ScreenFit {
    std::optional<Extent> size; // raised to the minimum; none: past the maximum
    std::string cause;          // then: why
};

ScreenFit FitScreen(const Desktop& desktop, const Layout& layout);

#endif
