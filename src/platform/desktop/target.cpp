#include "platform/desktop/target.h"

static std::optional<std::size_t> TargetByPrimary(const Desktop& desktop);
static std::optional<std::size_t> TargetByPosition(const Desktop& desktop);

std::optional<std::size_t> ChooseTarget(const Desktop& desktop)
{
    return desktop.rule == TargetRule::Primary ? TargetByPrimary(desktop)
                                               : TargetByPosition(desktop);
}

// A monitor unplugged while its picture still runs is never the target.
static bool CanBeTarget(const DesktopOutput& output)
{
    return output.connected && IsShown(output);
}

// The primary output if it can be, else the first that can.
static std::optional<std::size_t> TargetByPrimary(const Desktop& desktop)
{
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i)
        if (desktop.outputs[i].primary && CanBeTarget(desktop.outputs[i]))
            return i;
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i)
        if (CanBeTarget(desktop.outputs[i]))
            return i;
    return std::nullopt;
}

// Without a primary: the output at 0,0, else the topmost, then leftmost; a tie
// keeps the desktop's order.
static std::optional<std::size_t> TargetByPosition(const Desktop& desktop)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        const DesktopOutput& output = desktop.outputs[i];
        if (!CanBeTarget(output))
            continue;
        if (output.x == 0 && output.y == 0)
            return i;
        const DesktopOutput* chosen = best ? &desktop.outputs[*best] : nullptr;
        if (chosen == nullptr || output.y < chosen->y ||
            (output.y == chosen->y && output.x < chosen->x))
            best = i;
    }
    return best;
}
