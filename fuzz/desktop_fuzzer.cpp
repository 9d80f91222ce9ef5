// Arbitrary desktops and requests through the desktop core, as any back end
// could hand them over from a compositor or server that says anything: a code
// Windows knows, the size asked for on the target, the others left alone, no
// overlap that was not there before, and a desktop past the core's bound refused.
// Then what the desktop shows after the change, made of the plan, the desktop
// before and arbitrary bytes, through the judgement and the plan back: the
// plan shown is what was asked after any yes or lost answer, never after a
// failure; the desktop as before is before; and setting back takes it there
// wherever each output can show its earlier mode.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/after_loss.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/layout.h"
#include "platform/desktop/plan.h"
#include "platform/desktop/target.h"

namespace
{

// Reads the input a few bytes at a time; zeros once it runs out.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
};

} // namespace

template <class T> static T Take(Bytes* bytes)
{
    T value{};
    const std::size_t n = bytes->size < sizeof value ? bytes->size : sizeof value;
    std::memcpy(&value, bytes->data, n);
    bytes->data += n;
    bytes->size -= n;
    return value;
}

// Names the rule broken, so a crash report says which.
static void Check(bool holds, const char* rule)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

// Sizes and places mostly small, so that outputs meet; sometimes anything.
static std::uint32_t Length(Bytes* bytes)
{
    const std::uint16_t raw = Take<std::uint16_t>(bytes);
    return (raw & 0x8000) != 0 ? Take<std::uint32_t>(bytes) : (raw & 0x7) * 200U;
}

static std::int32_t Place(Bytes* bytes)
{
    const std::uint8_t raw = Take<std::uint8_t>(bytes);
    return (raw & 0x80) != 0 ? Take<std::int32_t>(bytes) : (raw & 0xF) * 200;
}

static DesktopOutput ReadOutput(Bytes* bytes)
{
    DesktopOutput output;
    const std::uint8_t flags = Take<std::uint8_t>(bytes);
    output.connected = (flags & 1) != 0;
    output.lit = (flags & 2) != 0;
    output.primary = (flags & 4) != 0;
    output.customModes = (flags & 8) != 0;
    output.quarterTurns = static_cast<std::uint8_t>((flags >> 4) & 3);
    const std::uint8_t scale = Take<std::uint8_t>(bytes);
    output.scale = scale == 0 ? 1.0 : scale / 64.0;
    output.x = Place(bytes);
    output.y = Place(bytes);
    const int modes = Take<std::uint8_t>(bytes) % 5;
    for (int i = 0; i < modes; ++i) {
        DesktopMode mode;
        mode.width = Length(bytes);
        mode.height = Length(bytes);
        const std::uint8_t kind = Take<std::uint8_t>(bytes);
        mode.millihertz = (kind & 0x80) != 0 ? Take<std::uint32_t>(bytes) : (kind & 3) * 30000U;
        mode.interlaced = (kind & 4) != 0;
        mode.preferred = (kind & 8) != 0;
        if ((kind & 16) != 0)
            mode.scales = {1.0, scale / 32.0};
        output.modes.push_back(mode);
    }
    const int pick = Take<std::uint8_t>(bytes) % (modes + 1); // 0: none shown
    if (pick > 0)
        output.current = static_cast<std::size_t>(pick - 1);
    return output;
}

// Lit, showing one of its modes: the fuzzer makes no other current mode.
static bool ShowsAMode(const DesktopOutput& output)
{
    return output.lit && output.current.has_value();
}

static Box BoxOf(const Desktop& desktop, const DesktopOutput& output, const DesktopMode& mode,
                 double scale, std::int64_t x, std::int64_t y)
{
    const Extent size = LayoutSize(output, mode, scale, desktop.rounding);
    return Box{x, y, size.width, size.height};
}

static bool Overlap(const Box& a, const Box& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

static bool IsPastTheBound(const Desktop& desktop)
{
    return desktop.outputs.size() > kMostOutputs ||
           std::any_of(
               desktop.outputs.begin(), desktop.outputs.end(),
               [](const DesktopOutput& output) { return output.modes.size() > kMostModes; });
}

static void CheckPlan(const Desktop& desktop, const DEVMODEA& request, const DesktopPlan& plan)
{
    Check(plan.target == ChooseTarget(desktop), "the target is the chosen one");
    Check(plan.outputs.size() == desktop.outputs.size(), "a plan for every output");
    const DesktopOutput& target = desktop.outputs[*plan.target];
    const DesktopMode& current = target.modes[*target.current];
    const DesktopMode& shown = plan.outputs[*plan.target].mode;
    Check(shown.width ==
              ((request.dmFields & DM_PELSWIDTH) != 0 ? request.dmPelsWidth : current.width),
          "the width asked for");
    Check(shown.height ==
              ((request.dmFields & DM_PELSHEIGHT) != 0 ? request.dmPelsHeight : current.height),
          "the height asked for");
    const Box targetBox = BoxOf(desktop, target, current, target.scale, target.x, target.y);
    std::vector<Box> before;
    std::vector<Box> after;
    std::vector<bool> mirror;
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        const DesktopOutput& output = desktop.outputs[i];
        const OutputPlan& planned = plan.outputs[i];
        if (!ShowsAMode(output)) {
            Check(!planned.modeChanges, "a dark output keeps its mode");
            before.push_back(Box{0, 0, 0, 0});
            after.push_back(Box{0, 0, 0, 0});
            mirror.push_back(false);
            continue;
        }
        const Box box =
            BoxOf(desktop, output, output.modes[*output.current], output.scale, output.x, output.y);
        const bool same = box.x == targetBox.x && box.y == targetBox.y &&
                          box.width == targetBox.width && box.height == targetBox.height;
        // Only the target and its mirrors change mode; the target never moves.
        Check(same || !planned.modeChanges, "only the target and its mirrors change mode");
        if (i == plan.target)
            Check(planned.x == output.x && planned.y == output.y, "the target keeps its place");
        before.push_back(box);
        after.push_back(BoxOf(desktop, output, planned.mode, planned.scale, planned.x, planned.y));
        mirror.push_back(same);
        // The screen holds every shown output.
        const Box& now = after.back();
        Check(now.x + now.width <= static_cast<std::int64_t>(plan.screenWidth),
              "the screen is wide enough");
        Check(now.y + now.height <= static_cast<std::int64_t>(plan.screenHeight),
              "the screen is tall enough");
    }
    // Where neighbours move, they never come to overlap anything they did not;
    // where none can, the target alone may grow over them.
    bool moved = false;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i)
        moved = moved || (plan.outputs[i].moves && !mirror[i]);
    if (!moved)
        return;
    for (std::size_t i = 0; i < after.size(); ++i)
        for (std::size_t j = i + 1; j < after.size(); ++j)
            if (!(mirror[i] && mirror[j]) && after[i].width > 0 && after[j].width > 0 &&
                after[i].height > 0 && after[j].height > 0)
                Check(!Overlap(after[i], after[j]) || Overlap(before[i], before[j]),
                      "no new overlap");
}

// The desktop as a compositor that carried the plan out exactly would show it.
static Desktop Carried(Desktop desktop, const DesktopPlan& plan)
{
    for (std::size_t i = 0; i < desktop.outputs.size(); ++i) {
        DesktopOutput& output = desktop.outputs[i];
        const OutputPlan& planned = plan.outputs[i];
        if (!output.lit)
            continue;
        if (planned.modeChanges && planned.modeIndex) {
            output.current = planned.modeIndex;
        } else if (planned.modeChanges) {
            output.modes.push_back(planned.mode);
            output.current = output.modes.size() - 1;
        }
        output.x = planned.x;
        output.y = planned.y;
        output.scale = planned.scale;
    }
    return desktop;
}

// Can each output lit both now and before show its earlier mode again?
static bool CanSetBack(const Desktop& now, const Desktop& before)
{
    for (std::size_t i = 0; i < now.outputs.size() && i < before.outputs.size(); ++i) {
        const DesktopOutput& output = now.outputs[i];
        const DesktopOutput& earlier = before.outputs[i];
        if (!output.lit || !ShowsAMode(earlier) || output.customModes)
            continue;
        const DesktopMode& mode = earlier.modes[*earlier.current];
        if (std::none_of(output.modes.begin(), output.modes.end(), [&mode](const DesktopMode& m) {
                return m.width == mode.width && m.height == mode.height &&
                       m.millihertz == mode.millihertz && m.interlaced == mode.interlaced;
            }))
            return false;
    }
    return true;
}

static void CheckJudgement(Desktop before, const DEVMODEA& request, Bytes* bytes)
{
    // Named apart, as the judgement finds outputs by name; lit only with a
    // mode, as every back end reads them.
    for (std::size_t i = 0; i < before.outputs.size(); ++i) {
        before.outputs[i].name = std::to_string(i);
        before.outputs[i].lit = ShowsAMode(before.outputs[i]);
    }
    const DesktopPlan plan = PlanDisplayChange(before, request);
    if (!CallsForChange(plan))
        return;
    const Desktop carried = Carried(before, plan);
    for (const Verdict verdict : {Verdict::Applied, Verdict::Shown, Verdict::Lost})
        Check(Judge(carried, before, plan, verdict) == Look::Asked, "the plan shown is asked");
    Check(Judge(carried, before, plan, Verdict::Failed) != Look::Asked, "a failure is no success");
    Check(Judge(before, before, plan, Verdict::Failed) == Look::Before, "unchanged is before");
    Check(!Unshown(carried, before, plan), "the plan shows what was asked");
    Check(Judge(carried, before, plan, Verdict::Lost, Unseen{false, true}) != Look::Asked,
          "what the back end sees decides too");

    // Each output as planned, as before, or elsewhere in another of its modes.
    Desktop now = carried;
    for (std::size_t i = 0; i < now.outputs.size(); ++i) {
        const std::uint8_t pick = Take<std::uint8_t>(bytes);
        DesktopOutput& output = now.outputs[i];
        if ((pick & 3) == 1)
            output = before.outputs[i];
        if ((pick & 3) == 2 && !output.modes.empty()) {
            output.current = (pick >> 2) % output.modes.size();
            // Moved a few pixels, toward the room it has.
            const std::int32_t step = pick >> 5;
            output.x = output.x > INT32_MAX - step ? output.x - step : output.x + step;
        }
        if ((pick & 3) == 3)
            output.lit = !output.lit;
    }
    const Look look = Judge(now, before, plan, Verdict::Applied);
    const std::optional<std::string> unshown = Unshown(now, before, plan);
    Check((look == Look::Asked) == !unshown, "asked after a yes when nothing is unshown");
    const DesktopPlan back = PlanBack(now, before);
    Check(back.outputs.size() == now.outputs.size(), "a plan back for every output");
    Check(back.changes && back.result == DISP_CHANGE_SUCCESSFUL, "a plan back to apply");
    bool alike = true; // lit alike now and before, each output
    for (std::size_t i = 0; i < now.outputs.size(); ++i)
        alike = alike && now.outputs[i].lit == before.outputs[i].lit &&
                ShowsAMode(now.outputs[i]) == now.outputs[i].lit;
    if (alike && CanSetBack(now, before))
        Check(Judge(Carried(now, back), before, plan, Verdict::Failed) == Look::Before,
              "set back, it is as before");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes{data, size};
    Desktop desktop;
    const std::uint8_t shape = Take<std::uint8_t>(&bytes);
    desktop.rule = (shape & 1) != 0 ? TargetRule::TopLeft : TargetRule::Primary;
    desktop.bitsPerPixel = (shape & 2) != 0 ? 24 : 32;
    if ((shape & 4) != 0) {
        desktop.minWidth = Length(&bytes);
        desktop.minHeight = Length(&bytes);
        desktop.maxWidth = Length(&bytes);
        desktop.maxHeight = Length(&bytes);
    }
    const int outputs = (shape >> 3) % 7;
    for (int i = 0; i < outputs; ++i)
        desktop.outputs.push_back(ReadOutput(&bytes));

    DEVMODEA request;
    std::memset(&request, 0, sizeof request);
    request.dmSize = sizeof request;
    request.dmFields = Take<std::uint32_t>(&bytes);
    request.dmPelsWidth = Length(&bytes);
    request.dmPelsHeight = Length(&bytes);
    request.dmBitsPerPel = Take<std::uint8_t>(&bytes);
    request.dmDisplayFrequency = Take<std::uint8_t>(&bytes);
    // Sometimes as many outputs as the bound or one more, copies of the last;
    // and one output's modes padded the same way.
    const std::uint8_t grow = Take<std::uint8_t>(&bytes);
    if ((grow & 1) != 0 && !desktop.outputs.empty())
        desktop.outputs.resize(kMostOutputs + ((grow >> 1) & 1), desktop.outputs.back());
    if ((grow & 4) != 0 && !desktop.outputs.empty()) {
        std::vector<DesktopMode>& modes =
            desktop.outputs[(grow >> 4) % desktop.outputs.size()].modes;
        if (!modes.empty())
            modes.resize(kMostModes + ((grow >> 3) & 1), modes.back());
    }
    // Last, so the seeds made before it keep their meaning.
    desktop.rounding =
        (Take<std::uint8_t>(&bytes) & 1) != 0 ? LayoutRounding::Down : LayoutRounding::Nearest;
    // Scales compared exactly, or within Wayland's 24.8 step, after it.
    desktop.scaleStep = (Take<std::uint8_t>(&bytes) & 1) != 0 ? 1.0 / 256 : 0;

    const DesktopPlan plan = PlanDisplayChange(desktop, request);
    Check(plan.result == DISP_CHANGE_SUCCESSFUL || plan.result == DISP_CHANGE_FAILED ||
              plan.result == DISP_CHANGE_BADMODE,
          "a code of the Windows call");
    Check((plan.result == DISP_CHANGE_FAILED) ==
              (!ChooseTarget(desktop) || IsPastTheBound(desktop)),
          "-1 only without a target or past the bound");
    if (plan.result == DISP_CHANGE_SUCCESSFUL && plan.changes)
        CheckPlan(desktop, request, plan);
    if (desktop.outputs.size() <= kMostOutputs)
        CheckJudgement(desktop, request, &bytes);
    return 0;
}
