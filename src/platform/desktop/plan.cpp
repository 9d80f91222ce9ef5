/*
 * Decides a display change without sending anything. PlanDisplayChange starts from the plan that
 * keeps everything, overwrites the modes and scales of the target's group, then takes every
 * output's place from the layout. The desktop's outputs, the plan's outputs and the layout share
 * one index and must stay in step. The first obstacle ends the planning with a refusal, so the
 * order of the checks decides which cause is reported.
 */
#include "platform/desktop/plan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/causes.h"
#include "platform/desktop/layout.h"
#include "platform/desktop/mode.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/target.h"

static bool IsWithinBounds(const Desktop& desktop);
static DesktopPlan Refusal(LONG code, std::string cause);

// The bound, the target, the mode and depth asked, the mode of each output of
// the target's group, where the others stand, and the screen that holds them.
DesktopPlan PlanDisplayChange(const Desktop& desktop, const DEVMODEA& request)
{
    // Checked first, so that no later step walks an oversized list of outputs or modes.
    if (!IsWithinBounds(desktop))
        return Refusal(DISP_CHANGE_FAILED, kTooLargeCause);
    const std::optional<std::size_t> target = ChooseTarget(desktop);
    if (!target)
        return Refusal(DISP_CHANGE_FAILED, kNoOutputShownCause);
    const Wanted wanted = ReadWanted(desktop, CurrentMode(desktop.outputs[*target]), request);
    if (const std::optional<std::string> depth =
            DepthRefusal(wanted.bitsPerPixel, desktop.bitsPerPixel))
        return Refusal(DISP_CHANGE_BADMODE, *depth);

    // Success is set here, and from now on only a refusal replaces it.
    DesktopPlan plan = PlanOfNoChange(desktop, target);
    plan.frequency = wanted.frequency;
    Layout layout = LayoutOf(desktop, target);
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        if (!layout[i].withTarget)
            continue;
        const DesktopOutput& output = desktop.outputs[i];
        const bool mirror = i != *target;
        const std::optional<GroupMode> chosen = ChooseGroupMode(output, wanted, mirror);
        // One output without a fitting mode refuses the whole change, mirrors included. A mirror
        // may run at any rate, so its cause is given rate 1: asked for 1280x720 at 144, it is
        // refused for the size, not for the 144.
        if (!chosen)
            return Refusal(DISP_CHANGE_BADMODE,
                           NoModeCause(output.name, wanted.width, wanted.height,
                                       mirror ? 1 : wanted.frequency,
                                       NearestOffer(output, wanted.width, wanted.height)));
        OutputPlan& planned = plan.outputs[i];
        planned.withTarget = true;
        planned.modeIndex = chosen->index;
        planned.mode = chosen->mode;
        planned.modeChanges = chosen->index != output.current;
        planned.scale = chosen->scale;
        // A new scale alone is a change, and once one output has raised the flag the later ones
        // can't lower it.
        plan.changes = plan.changes || planned.modeChanges || planned.scale != output.scale;
    }

    // Needs the finished modes and scales of the whole group, so it can't join the loop above.
    if (plan.changes)
        layout = FollowTarget(desktop, std::move(layout), *target, plan.outputs);
    const ScreenFit screen = FitScreen(desktop, layout);
    // A plan that sends nothing asks nothing of the screen.
    if (!screen.size && plan.changes)
        return Refusal(DISP_CHANGE_BADMODE, screen.cause);
    if (screen.size) {
        plan.screenWidth = screen.size->width;
        plan.screenHeight = screen.size->height;
    }
    // Covers the outputs outside the group too, as they may have moved to follow the target.
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        const DesktopOutput& output = desktop.outputs[i];
        OutputPlan& planned = plan.outputs[i];
        planned.x = static_cast<std::int32_t>(layout[i].after.x);
        planned.y = static_cast<std::int32_t>(layout[i].after.y);
        // A new scale counts as a move even where x and y stay.
        planned.moves =
            planned.x != output.x || planned.y != output.y || planned.scale != output.scale;
    }
    return plan;
}

static bool IsWithinBounds(const Desktop& desktop)
{
    // Counts equal to the bounds pass. So does an empty desktop, which is then refused for having
    // no target.
    return desktop.outputs.size() <= kMostOutputs &&
           std::all_of(
               desktop.outputs.begin(), desktop.outputs.end(),
               [](const DesktopOutput& output) { return output.modes.size() <= kMostModes; });
}

static DesktopPlan Refusal(LONG code, std::string cause)
{
    // No outputs are filled in: check the result before indexing them.
    DesktopPlan plan;
    plan.result = code;
    plan.cause = std::move(cause);
    return plan;
}

DesktopPlan PlanOfNoChange(const Desktop& desktop, std::optional<std::size_t> target)
{
    DesktopPlan plan;
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.target = target;
    for (const DesktopOutput& output : desktop.outputs) {
        OutputPlan kept;
        kept.modeIndex = output.current;
        // An output that isn't shown keeps the plan's default mode.
        if (IsShown(output))
            kept.mode = CurrentMode(output);
        kept.x = output.x;
        kept.y = output.y;
        kept.scale = output.scale;
        plan.outputs.push_back(kept);
    }
    return plan;
}

Outcome OutcomeOfPlan(const DesktopPlan& plan)
{
    return Outcome{plan.result, plan.cause};
}
