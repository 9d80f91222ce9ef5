#include "platform/desktop/after_loss.h"

#include <algorithm>
#include <cmath>

#include "platform/causes.h"
#include "platform/desktop/layout.h"
#include "platform/desktop/mode.h"
#include "platform/desktop/plan.h"
#include "platform/desktop/screen.h"

static bool ShowsSame(const Desktop& shown, const Desktop& expected);
static Desktop Planned(Desktop desktop, const DesktopPlan& plan);
static std::string AfterCause(const PeerWords& words, const Answer& answer, Deadline deadline,
                              const Desktop& now, const Desktop& before, const DesktopPlan& plan);
static const DesktopOutput* ByName(const Desktop& desktop, const std::string& name);
static const DesktopMode* ShownMode(const DesktopOutput& output);
static std::optional<std::size_t> ListedIndex(const DesktopOutput& output, const DesktopMode& mode);

Aftermath JudgeAfter(const AfterChange& change)
{
    const PeerWords& words = change.words;
    const Answer& answer = change.answer;
    const Deadline deadline = change.deadline;
    const Desktop* now = change.now;
    const Desktop& before = change.before;
    const DesktopPlan& plan = change.plan;
    Aftermath after;
    switch (answer.verdict) {
    case Verdict::Shown:
        after.outcome = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        return after;
    case Verdict::Cancelled:
        after.outcome = Outcome{DISP_CHANGE_FAILED, kCancelledCause};
        return after;
    case Verdict::Unsent:
        // Nothing went out: the deadline, or the back end's words for why.
        after.outcome =
            Outcome{DISP_CHANGE_FAILED, answer.words.empty()
                                            ? WaitCause(deadline - kAnswerMargin, words.answer)
                                            : answer.words};
        return after;
    case Verdict::Unshowable:
        after.outcome = Outcome{DISP_CHANGE_BADMODE, answer.words};
        return after;
    default:
        break;
    }
    const LONG refused =
        answer.verdict == Verdict::BadMode ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
    if (now == nullptr) {
        // After a yes, the reading's own cause; else what the answer was.
        after.outcome =
            Outcome{refused, answer.verdict == Verdict::Applied
                                 ? change.unread
                                 : AfterCause(words, answer, deadline, before, before, plan)};
        return after;
    }
    const Look look = Judge(*now, before, plan, answer.verdict, change.unseen);
    if (look == Look::Asked) {
        after.outcome = Outcome{DISP_CHANGE_SUCCESSFUL, ""};
        return after;
    }
    after.outcome = Outcome{refused, AfterCause(words, answer, deadline, *now, before, plan)};
    after.setBack = look == Look::Undo;
    if (after.setBack)
        after.back = PlanBack(*now, before);
    return after;
}

Look Judge(const Desktop& now, const Desktop& before, const DesktopPlan& plan, Verdict verdict,
           Unseen unseen)
{
    const bool asked =
        verdict == Verdict::Applied || verdict == Verdict::Shown
            ? !Unshown(now, before, plan)
            : verdict == Verdict::Lost && unseen.asPlanned && ShowsSame(now, Planned(before, plan));
    if (asked)
        return Look::Asked;
    return unseen.asBefore && ShowsSame(now, before) ? Look::Before : Look::Undo;
}

std::optional<std::string> Unshown(const Desktop& now, const Desktop& before,
                                   const DesktopPlan& plan)
{
    for (std::size_t i = 0; i < before.outputs.size() && i < plan.outputs.size(); ++i) {
        const OutputPlan& planned = plan.outputs[i];
        if (!planned.withTarget)
            continue;
        const std::string& name = before.outputs[i].name;
        const DesktopMode* shown = ShownModeOf(now, name);
        // The requested rate binds the target alone.
        const std::uint32_t frequency = plan.target == i ? plan.frequency : 1;
        if (shown == nullptr ||
            !AnswersRequest(*shown, planned.mode.width, planned.mode.height, frequency))
            return name;
    }
    return std::nullopt;
}

bool ShowsRequest(const Desktop& now, const Desktop& before, const DesktopPlan& plan)
{
    return !Unshown(now, before, plan);
}

const DesktopMode* ShownModeOf(const Desktop& desktop, const std::string& name)
{
    const DesktopOutput* output = ByName(desktop, name);
    return output != nullptr && output->lit ? ShownMode(*output) : nullptr;
}

DesktopPlan PlanBack(const Desktop& now, const Desktop& before)
{
    DesktopPlan plan = PlanOfNoChange(now, std::nullopt);
    plan.changes = true;
    for (std::size_t i = 0; i < now.outputs.size(); ++i) {
        const DesktopOutput& output = now.outputs[i];
        const DesktopOutput* earlier = ByName(before, output.name);
        const DesktopMode* mode = earlier != nullptr ? ShownMode(*earlier) : nullptr;
        if (mode == nullptr || !output.lit || !earlier->lit)
            continue;
        OutputPlan& back = plan.outputs[i];
        back.modeIndex = ListedIndex(output, *mode);
        back.modeChanges =
            back.modeIndex != output.current && (back.modeIndex || output.customModes);
        back.mode = *mode;
        back.x = earlier->x;
        back.y = earlier->y;
        back.scale = earlier->scale;
        back.moves = back.x != output.x || back.y != output.y || back.scale != output.scale;
    }
    // The screen as the earlier layout had it; past the maximum, left to the back end.
    const ScreenFit screen = FitScreen(before, LayoutOf(before, std::nullopt));
    if (screen.size) {
        plan.screenWidth = screen.size->width;
        plan.screenHeight = screen.size->height;
    }
    return plan;
}

// Why a change is no success: what the peer shows after its yes, its refusal,
// or the answer that never came.
static std::string AfterCause(const PeerWords& words, const Answer& answer, Deadline deadline,
                              const Desktop& now, const Desktop& before, const DesktopPlan& plan)
{
    switch (answer.verdict) {
    case Verdict::Applied: {
        const std::string name = Unshown(now, before, plan).value_or("");
        const DesktopMode* shown = ShownModeOf(now, name);
        return ShownCause(words.who, words.accepted, name, shown ? shown->width : 0,
                          shown ? shown->height : 0, shown ? shown->millihertz : 0);
    }
    case Verdict::Failed:
    case Verdict::BadMode:
        return RefusedCause(words.who, answer.words);
    default:
        // A back end that knows what became of the answer says so.
        return answer.words.empty() ? WaitCause(deadline - kAnswerMargin, words.answer)
                                    : answer.words;
    }
}

// Its current mode, or null when it shows none that it lists.
static const DesktopMode* ShownMode(const DesktopOutput& output)
{
    return output.current && *output.current < output.modes.size() ? &output.modes[*output.current]
                                                                   : nullptr;
}

static const DesktopOutput* ByName(const Desktop& desktop, const std::string& name)
{
    const auto found =
        std::find_if(desktop.outputs.begin(), desktop.outputs.end(),
                     [&name](const DesktopOutput& output) { return output.name == name; });
    return found != desktop.outputs.end() ? &*found : nullptr;
}

// The size and interlacing, and the rate as read; a rate of 0 was left to the
// compositor.
static bool SameMode(const DesktopMode& shown, const DesktopMode& expected)
{
    return shown.width == expected.width && shown.height == expected.height &&
           shown.interlaced == expected.interlaced &&
           (expected.millihertz == 0 || shown.millihertz == expected.millihertz);
}

// Nearer than the step the reading carries scales in, else exactly.
static bool SameScale(double shown, double expected, double step)
{
    return step > 0 ? std::abs(shown - expected) < step : shown == expected;
}

// Each output by name lit alike, and a lit one in the same mode, place, turn
// and scale: what the command changes and what shapes the layout. The primary
// and a flip are neither changed nor set back, so not compared.
static bool ShowsSame(const Desktop& shown, const Desktop& expected)
{
    if (shown.outputs.size() != expected.outputs.size())
        return false;
    return std::all_of(
        expected.outputs.begin(), expected.outputs.end(), [&](const DesktopOutput& e) {
            const DesktopOutput* s = ByName(shown, e.name);
            if (s == nullptr || s->lit != e.lit)
                return false;
            if (!e.lit)
                return true;
            const DesktopMode* mode = ShownMode(*s);
            return mode != nullptr && ShownMode(e) != nullptr && SameMode(*mode, *ShownMode(e)) &&
                   s->x == e.x && s->y == e.y && s->quarterTurns == e.quarterTurns &&
                   SameScale(s->scale, e.scale, expected.scaleStep);
        });
}

// The desktop as it shows once the plan is applied.
static Desktop Planned(Desktop desktop, const DesktopPlan& plan)
{
    for (std::size_t i = 0; i < desktop.outputs.size() && i < plan.outputs.size(); ++i) {
        DesktopOutput& output = desktop.outputs[i];
        const OutputPlan& planned = plan.outputs[i];
        if (!output.lit)
            continue;
        if (planned.modeChanges && planned.modeIndex) {
            output.current = planned.modeIndex;
        } else if (planned.modeChanges) {
            output.current = output.modes.size();
            output.modes.push_back(planned.mode);
        }
        output.x = planned.x;
        output.y = planned.y;
        output.scale = planned.scale;
    }
    return desktop;
}

// The first of the output's modes of that size, rate and interlacing.
static std::optional<std::size_t> ListedIndex(const DesktopOutput& output, const DesktopMode& mode)
{
    for (std::size_t i = 0; i < output.modes.size(); ++i) {
        const DesktopMode& candidate = output.modes[i];
        if (candidate.width == mode.width && candidate.height == mode.height &&
            candidate.millihertz == mode.millihertz && candidate.interlaced == mode.interlaced)
            return i;
    }
    return std::nullopt;
}
