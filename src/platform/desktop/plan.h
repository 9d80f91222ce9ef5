// The whole decision for one Windows call with flags 0: its result code, and
// the modes, places and screen size to apply where it succeeds. The entry of
// the core; each decision it takes is in a file of its own.
#ifndef KALIVERO_PLATFORM_DESKTOP_PLAN_H
#define KALIVERO_PLATFORM_DESKTOP_PLAN_H

#include <cstddef>
#include <optional>

#include "platform/desktop/desktop.h"
#include "platform/display_settings.h"

DesktopPlan PlanDisplayChange(const Desktop& desktop, const DEVMODEA& request);

// Every output as it is now: the plan that changes nothing, to change from.
DesktopPlan PlanOfNoChange(const Desktop& desktop, std::optional<std::size_t> target);

// The plan's refusal, or success where it changes nothing: what to answer
// without applying it.
Outcome OutcomeOfPlan(const DesktopPlan& plan);

// Whether the plan is to be applied: it succeeded and changes something.
inline bool CallsForChange(const DesktopPlan& plan)
{
    return plan.result == DISP_CHANGE_SUCCESSFUL && plan.changes;
}

#endif
