// The rules every back end shares, as tables of small desktops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace
{

DesktopMode Mode(std::uint32_t width, std::uint32_t height, std::uint32_t millihertz,
                 bool preferred = false, bool interlaced = false)
{
    DesktopMode mode;
    mode.width = width;
    mode.height = height;
    mode.millihertz = millihertz;
    mode.preferred = preferred;
    mode.interlaced = interlaced;
    return mode;
}

// A lit output showing its first mode at x, y.
DesktopOutput Output(const char* name, std::int32_t x, std::int32_t y,
                     std::vector<DesktopMode> modes, int current = 0)
{
    DesktopOutput output;
    output.name = name;
    output.lit = true;
    output.x = x;
    output.y = y;
    output.modes = std::move(modes);
    output.current = current;
    return output;
}

// The usual monitor: 1280x1024 at 60 Hz shown, and a few smaller modes.
std::vector<DesktopMode> MonitorModes()
{
    return {Mode(1280, 1024, 60020, true), Mode(1024, 768, 60004), Mode(1024, 768, 75029),
            Mode(800, 600, 60317),         Mode(640, 480, 59940),  Mode(1600, 1200, 60000)};
}

DEVMODEA Request(std::uint32_t width, std::uint32_t height, std::uint32_t bits = 32,
                 std::uint32_t frequency = 60)
{
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmDisplayFrequency = frequency;
    return mode;
}

struct ModeCase {
    const char* name;
    std::vector<DesktopMode> modes;
    int current;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frequency;
    int expected;
};

TEST(ChooseMode, FollowsTheRateAndKindRules)
{
    const DesktopMode sixty = Mode(1024, 768, 60004);
    const ModeCase cases[] = {
        {"exact rate", MonitorModes(), 0, 1024, 768, 75, 2},
        {"59.94 answers 60", MonitorModes(), 0, 640, 480, 60, 4},
        {"no such size", MonitorModes(), 0, 1234, 567, 60, -1},
        {"no such rate", MonitorModes(), 0, 1024, 768, 61, -1},
        {"0 takes the preferred mode",
         {Mode(800, 600, 75000), Mode(800, 600, 60000, true)},
         0,
         800,
         600,
         0,
         1},
        {"1 takes the preferred mode though not the fastest",
         {Mode(800, 600, 60000, true), Mode(800, 600, 85000)},
         1,
         800,
         600,
         1,
         0},
        {"1 without a preferred mode takes the fastest",
         {Mode(800, 600, 60000), Mode(800, 600, 85000), Mode(800, 600, 75000)},
         -1,
         800,
         600,
         1,
         1},
        {"both round to 60: the nearer",
         {Mode(1000, 700, 59600), Mode(1000, 700, 60200)},
         -1,
         1000,
         700,
         60,
         1},
        {"equally near: the output's order",
         {Mode(1000, 700, 59600), Mode(1000, 700, 60400)},
         -1,
         1000,
         700,
         60,
         0},
        {"progressive before an exact interlaced",
         {Mode(1008, 700, 60000, false, true), Mode(1008, 700, 59600)},
         -1,
         1008,
         700,
         60,
         1},
        {"interlaced when nothing else",
         {Mode(1016, 700, 60000, false, true)},
         -1,
         1016,
         700,
         60,
         0},
        {"unknown rate answers any rate", {Mode(1024, 768, 0)}, -1, 1024, 768, 75, 0},
        {"known rate before unknown",
         {Mode(1024, 768, 0), Mode(1024, 768, 75000)},
         -1,
         1024,
         768,
         75,
         1},
        {"shown mode wins a tie with its twin", {sixty, sixty}, 1, 1024, 768, 60, 1},
        {"shown mode wins at the same rounded rate",
         {Mode(1024, 768, 60000), Mode(1024, 768, 59900)},
         1,
         1024,
         768,
         60,
         1},
        {"shown unknown rate stays", {Mode(1024, 768, 0)}, 0, 1024, 768, 60, 0},
        {"shown mode loses to the preferred one for rate 1",
         {Mode(800, 600, 60000, true), Mode(800, 600, 75000)},
         1,
         800,
         600,
         1,
         0},
        {"shown interlaced loses to progressive",
         {Mode(1024, 768, 60000), Mode(1024, 768, 60000, false, true)},
         1,
         1024,
         768,
         60,
         0},
        {"stand-in without a size matches nothing", {Mode(0, 0, 0)}, 0, 1024, 768, 60, -1},
    };
    for (const ModeCase& c : cases) {
        const DesktopOutput output = Output("A", 0, 0, c.modes, c.current);
        EXPECT_EQ(ChooseMode(output, c.width, c.height, c.frequency), c.expected) << c.name;
    }
}

struct TargetCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    TargetRule rule;
    int expected;
};

DesktopOutput With(DesktopOutput output, bool primary, bool connected = true, bool lit = true)
{
    output.primary = primary;
    output.connected = connected;
    output.lit = lit;
    return output;
}

TEST(ChooseTarget, IsTheOutputWindowsWouldCallPrimary)
{
    const DesktopOutput a = Output("A", 0, 0, MonitorModes());
    const DesktopOutput b = Output("B", 1280, 0, MonitorModes());
    const DesktopOutput c = Output("C", 0, 1024, MonitorModes());
    DesktopOutput dark = With(b, true, true, false);
    dark.current = -1;
    const TargetCase cases[] = {
        {"primary", {a, With(b, true)}, TargetRule::Primary, 1},
        {"no primary: the first lit", {a, b}, TargetRule::Primary, 0},
        {"dark primary: the first lit", {dark, c}, TargetRule::Primary, 1},
        {"disconnected lit output before the target",
         {With(a, false, false), b},
         TargetRule::Primary,
         1},
        {"disconnected lit primary", {With(a, true, false), b}, TargetRule::Primary, 1},
        {"nothing lit", {dark}, TargetRule::Primary, -1},
        {"nothing at all", {}, TargetRule::Primary, -1},
        {"top-left: the one at 0,0", {b, c, a}, TargetRule::TopLeft, 2},
        {"top-left: least y, then least x",
         {Output("B", 900, 10, MonitorModes()), Output("C", 500, 20, MonitorModes()),
          Output("D", 800, 10, MonitorModes())},
         TargetRule::TopLeft,
         2},
        {"top-left: a tie keeps the order",
         {Output("B", 100, 0, MonitorModes()), Output("C", 100, 0, MonitorModes())},
         TargetRule::TopLeft,
         0},
        {"top-left ignores the primary flag", {With(b, true), a}, TargetRule::TopLeft, 1},
    };
    for (const TargetCase& row : cases) {
        Desktop desktop;
        desktop.rule = row.rule;
        desktop.outputs = row.outputs;
        EXPECT_EQ(ChooseTarget(desktop), row.expected) << row.name;
    }
}

Desktop DesktopOf(std::vector<DesktopOutput> outputs)
{
    Desktop desktop;
    desktop.outputs = std::move(outputs);
    desktop.outputs.front().primary = true;
    return desktop;
}

TEST(PlanDisplayChange, RefusesWhatCannotBeShown)
{
    struct Case {
        const char* name;
        DEVMODEA request;
        std::uint32_t screenBits;
        LONG expected;
    };
    const Case cases[] = {
        {"8 bits on a 32-bit screen", Request(1024, 768, 8), 32, DISP_CHANGE_SUCCESSFUL},
        {"16 bits", Request(1024, 768, 16), 32, DISP_CHANGE_SUCCESSFUL},
        {"24 bits", Request(1024, 768, 24), 32, DISP_CHANGE_SUCCESSFUL},
        {"32 bits", Request(1024, 768, 32), 32, DISP_CHANGE_SUCCESSFUL},
        {"24 bits on a 24-bit screen", Request(1024, 768, 24), 24, DISP_CHANGE_SUCCESSFUL},
        {"32 bits on a 24-bit screen", Request(1024, 768, 32), 24, DISP_CHANGE_BADMODE},
        {"16 bits on a 16-bit screen", Request(1024, 768, 16), 16, DISP_CHANGE_SUCCESSFUL},
        {"15 bits", Request(1024, 768, 15), 32, DISP_CHANGE_BADMODE},
        {"48 bits", Request(1024, 768, 48), 32, DISP_CHANGE_BADMODE},
        {"-1 bits", Request(1024, 768, 0xFFFFFFFF), 32, DISP_CHANGE_BADMODE},
        {"no such size", Request(1234, 567), 32, DISP_CHANGE_BADMODE},
        {"-1 wide", Request(0xFFFFFFFF, 768), 32, DISP_CHANGE_BADMODE},
        {"no such rate", Request(1024, 768, 32, 61), 32, DISP_CHANGE_BADMODE},
    };
    for (const Case& c : cases) {
        Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
        desktop.bitsPerPixel = c.screenBits;
        EXPECT_EQ(PlanDisplayChange(desktop, c.request).result, c.expected) << c.name;
    }
}

TEST(PlanDisplayChange, FailsWithoutALitOutput)
{
    DesktopOutput dark = Output("A", 0, 0, MonitorModes(), -1);
    dark.lit = false;
    EXPECT_EQ(PlanDisplayChange(DesktopOf({dark}), Request(1024, 768)).result, DISP_CHANGE_FAILED);
}

TEST(PlanDisplayChange, FieldsNotFlaggedKeepTheCurrentValue)
{
    const Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes(), 2)}); // 1024x768@75
    DEVMODEA onlyWidth = Request(800, 1);
    onlyWidth.dmFields = DM_PELSWIDTH;
    EXPECT_EQ(PlanDisplayChange(desktop, onlyWidth).result, DISP_CHANGE_BADMODE)
        << "800x768 does not exist";
    DEVMODEA onlyRate = Request(1, 1, 1, 60);
    onlyRate.dmFields = DM_DISPLAYFREQUENCY;
    const DesktopPlan plan = PlanDisplayChange(desktop, onlyRate);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.outputs[0].modeIndex, 1) << "1024x768 at 60";
    DEVMODEA nothing = Request(1, 1, 1, 1);
    nothing.dmFields = 0;
    const DesktopPlan kept = PlanDisplayChange(desktop, nothing);
    EXPECT_EQ(kept.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(kept.changes);
}

TEST(PlanDisplayChange, TheModeAlreadyShownSendsNothing)
{
    const Desktop desktop =
        DesktopOf({Output("A", 0, 0, MonitorModes()), Output("B", 1280, 0, MonitorModes())});
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(1280, 1024, 32, 60));
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(plan.changes);
    EXPECT_EQ(plan.screenWidth, 2560U);
    EXPECT_EQ(plan.screenHeight, 1024U);
}

// Where each output stands after the target (the first) takes its new mode.
struct LayoutCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    DEVMODEA request;
    std::vector<std::pair<std::int32_t, std::int32_t>> positions;
    std::uint32_t screenWidth;
    std::uint32_t screenHeight;
};

std::vector<DesktopMode> Square(std::uint32_t side)
{
    return {Mode(side, side, 60000), Mode(800, 800, 60000), Mode(1200, 1200, 60000)};
}

DesktopOutput Turned(DesktopOutput output)
{
    output.quarterTurns = 1;
    return output;
}

DesktopOutput Scaled(DesktopOutput output, double scale)
{
    output.scale = scale;
    return output;
}

TEST(PlanDisplayChange, NeighboursFollowTheTarget)
{
    const std::vector<DesktopMode> panel = {Mode(800, 600, 60317)};
    const std::vector<DesktopMode> hiDpi = {Mode(2560, 1600, 60000), Mode(1920, 1200, 60000)};
    const LayoutCase cases[] = {
        {"a row shrinking",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("RR", 2080, 0, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 0}, {1824, 0}},
         2624,
         768},
        {"a row growing",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel)},
         Request(1600, 1200),
         {{0, 0}, {1600, 0}},
         2400,
         1200},
        {"an L",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("B", 0, 1024, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 0}, {0, 768}},
         1824,
         1368},
        {"a 2x2 grid shrinking",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, Square(1000)),
          Output("B", 0, 1000, Square(1000)), Output("D", 1000, 1000, Square(1000))},
         Request(800, 800),
         {{0, 0}, {800, 0}, {0, 1000}, {1000, 1000}},
         2000,
         2000},
        {"a 2x2 grid growing",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, Square(1000)),
          Output("B", 0, 1000, Square(1000)), Output("D", 1000, 1000, Square(1000))},
         Request(1200, 1200),
         {{0, 0}, {1200, 0}, {0, 1200}, {1200, 1000}},
         2200,
         2200},
        {"a right neighbour 600 lines down slides up when the target drops to 480",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 600, panel)},
         Request(640, 480),
         {{0, 0}, {640, 0}},
         1440,
         600},
        {"a left neighbour stays",
         {Output("T", 800, 0, MonitorModes()), Output("L", 0, 0, panel)},
         Request(1024, 768),
         {{800, 0}, {0, 0}},
         1824,
         768},
        {"a detached output stays",
         {Output("T", 0, 0, MonitorModes()), Output("F", 3000, 0, panel)},
         Request(1024, 768),
         {{0, 0}, {3000, 0}},
         3800,
         768},
        {"a turned target moves its neighbour by its new height",
         {Turned(Output("T", 0, 0, MonitorModes())), Output("R", 1024, 0, panel)},
         Request(800, 600),
         {{0, 0}, {600, 0}},
         1400,
         800},
        {"a scaled target moves its neighbour in layout units",
         {Scaled(Output("T", 0, 0, hiDpi), 2), Output("R", 1280, 0, panel)},
         Request(1920, 1200),
         {{0, 0}, {960, 0}},
         1760,
         600},
        {"a T: what lies below the target and its right neighbour follows the target down",
         {Output("T", 0, 0, MonitorModes(), 4), Output("R", 640, 0, {Mode(640, 480, 60000)}),
          Output("B", 0, 480, {Mode(1920, 1080, 60000)})},
         Request(800, 600),
         {{0, 0}, {800, 0}, {0, 600}},
         1920,
         1680},
        {"a move that would overlap stops where they touch",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, {Mode(1000, 2000, 60000)}),
          Output("B", 0, 1000, Square(1000))},
         Request(800, 800),
         {{0, 0}, {1000, 0}, {0, 800}},
         2000,
         2000},
        {"where nothing keeps the desktop whole, nothing moves",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 600, panel),
          Output("K", 1500, 0, panel)},
         Request(640, 480),
         {{0, 0}, {1280, 600}, {1500, 0}},
         2300,
         1200},
    };
    for (const LayoutCase& c : cases) {
        const DesktopPlan plan = PlanDisplayChange(DesktopOf(c.outputs), c.request);
        ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL) << c.name;
        EXPECT_TRUE(plan.changes) << c.name;
        ASSERT_EQ(plan.outputs.size(), c.positions.size()) << c.name;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(plan.outputs[i].x, c.positions[i].first) << c.name << ", output " << i;
            EXPECT_EQ(plan.outputs[i].y, c.positions[i].second) << c.name << ", output " << i;
            EXPECT_EQ(plan.outputs[i].moves,
                      c.positions[i] != std::make_pair(c.outputs[i].x, c.outputs[i].y))
                << c.name << ", output " << i;
        }
        EXPECT_EQ(plan.screenWidth, c.screenWidth) << c.name;
        EXPECT_EQ(plan.screenHeight, c.screenHeight) << c.name;
    }
}

// The target (1280x1024 among the usual modes) and a mirror of it, with a
// right neighbour: the requested rate binds the target, each mirror takes the
// size at the rate if it has it, else at its own best.
TEST(PlanDisplayChange, MirrorsSwitchTogether)
{
    const std::vector<DesktopMode> projector = {Mode(1280, 1024, 75025), Mode(1024, 768, 70069),
                                                Mode(1024, 768, 60004)};
    DesktopOutput custom = Output("M", 0, 0, {Mode(1280, 1024, 60000), Mode(1024, 768, 60000)});
    custom.customModes = true;
    struct Case {
        const char* name;
        DesktopOutput mirror;
        DEVMODEA request;
        LONG result;
        int targetMode;
        int mirrorMode; // -1: a custom mode
        std::uint32_t mirrorMillihertz;
    };
    const Case cases[] = {
        {"both at the rate", Output("M", 0, 0, projector), Request(1024, 768, 32, 60),
         DISP_CHANGE_SUCCESSFUL, 1, 2, 60004},
        {"rate 1: each its own fastest", Output("M", 0, 0, projector), Request(1024, 768, 32, 1),
         DISP_CHANGE_SUCCESSFUL, 2, 1, 70069},
        {"a mirror without the rate: its preferred mode of that size",
         Output("M", 0, 0,
                {Mode(1280, 1024, 60020), Mode(1024, 768, 70069), Mode(1024, 768, 60004, true)}),
         Request(1024, 768, 32, 75), DISP_CHANGE_SUCCESSFUL, 2, 2, 60004},
        {"a mirror without the rate, nothing preferred of that size: its fastest",
         Output("M", 0, 0,
                {Mode(1280, 1024, 60020, true), Mode(1024, 768, 60004), Mode(1024, 768, 70069),
                 Mode(1024, 768, 43000)}),
         Request(1024, 768, 32, 75), DISP_CHANGE_SUCCESSFUL, 2, 2, 70069},
        {"a mirror without the size", Output("M", 0, 0, projector), Request(640, 480),
         DISP_CHANGE_BADMODE, -1, -1, 0},
        {"the target without the rate, the mirror with it", Output("M", 0, 0, projector),
         Request(1024, 768, 32, 70), DISP_CHANGE_BADMODE, -1, -1, 0},
        {"a mirror taking custom modes: the requested rate", custom, Request(1024, 768, 32, 75),
         DISP_CHANGE_SUCCESSFUL, 2, -1, 75000},
    };
    for (const Case& c : cases) {
        const Desktop desktop = DesktopOf({Output("T", 0, 0, MonitorModes()), c.mirror,
                                           Output("R", 1280, 0, {Mode(800, 600, 60317)})});
        const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
        EXPECT_EQ(plan.result, c.result) << c.name;
        if (plan.result != c.result || c.result != DISP_CHANGE_SUCCESSFUL)
            continue;
        EXPECT_EQ(plan.outputs[0].modeIndex, c.targetMode) << c.name;
        EXPECT_EQ(plan.outputs[1].modeIndex, c.mirrorMode) << c.name;
        EXPECT_EQ(plan.outputs[1].mode.width, 1024U) << c.name;
        EXPECT_EQ(plan.outputs[1].mode.millihertz, c.mirrorMillihertz) << c.name;
        EXPECT_EQ(plan.outputs[1].x, 0) << c.name;
        EXPECT_EQ(plan.outputs[2].x, 1024) << c.name;
    }
}

TEST(PlanDisplayChange, ScreenOverTheMaximumIsRefused)
{
    Desktop desktop = DesktopOf(
        {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    desktop.minWidth = 320;
    desktop.minHeight = 200;
    desktop.maxWidth = 2300;
    desktop.maxHeight = 2048;
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768)).result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1600, 1200)).result, DISP_CHANGE_BADMODE)
        << "the grown target pushes its neighbour to 2400";
    desktop.outputs.pop_back();
    const DesktopPlan small = PlanDisplayChange(desktop, Request(640, 480));
    EXPECT_EQ(small.screenWidth, 640U);
    desktop.minWidth = 800;
    EXPECT_EQ(PlanDisplayChange(desktop, Request(640, 480)).screenWidth, 800U)
        << "raised to the minimum";
}

TEST(PlanDisplayChange, OutputsWithoutAModeListTakeACustomMode)
{
    DesktopOutput headless = Output("HEADLESS-1", 0, 0, {Mode(1280, 720, 60000), Mode(0, 0, 0)});
    headless.customModes = true;
    Desktop desktop = DesktopOf({headless});
    desktop.rule = TargetRule::TopLeft;
    struct Case {
        const char* name;
        DEVMODEA request;
        LONG result;
        bool changes;
        std::uint32_t millihertz;
    };
    const Case cases[] = {
        {"a size and rate", Request(800, 600, 32, 75), DISP_CHANGE_SUCCESSFUL, true, 75000},
        {"rate 1: the compositor's choice", Request(800, 600, 32, 1), DISP_CHANGE_SUCCESSFUL, true,
         0},
        {"the size shown", Request(1280, 720, 32, 60), DISP_CHANGE_SUCCESSFUL, false, 60000},
        {"the size shown at another rate", Request(1280, 720, 32, 50), DISP_CHANGE_SUCCESSFUL, true,
         50000},
        {"width past 2^31", Request(0x80000000, 600), DISP_CHANGE_BADMODE, false, 0},
        {"-1 high", Request(800, 0xFFFFFFFF), DISP_CHANGE_BADMODE, false, 0},
        {"no width", Request(0, 600), DISP_CHANGE_BADMODE, false, 0},
        {"millihertz past 2^31", Request(800, 600, 32, 2147484), DISP_CHANGE_BADMODE, false, 0},
        {"the largest rate that fits", Request(800, 600, 32, 2147483), DISP_CHANGE_SUCCESSFUL, true,
         2147483000},
    };
    for (const Case& c : cases) {
        const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
        EXPECT_EQ(plan.result, c.result) << c.name;
        EXPECT_EQ(plan.changes, c.changes) << c.name;
        if (plan.result == DISP_CHANGE_SUCCESSFUL) {
            EXPECT_EQ(plan.outputs[0].mode.width, c.request.dmPelsWidth) << c.name;
            EXPECT_EQ(plan.outputs[0].mode.millihertz, c.millihertz) << c.name;
        }
    }
}

TEST(PlanDisplayChange, AScaleTheModeDoesNotSupportBecomesTheNearest)
{
    DesktopMode small = Mode(800, 600, 60000);
    small.scales = {1.0, 1.25};
    DesktopMode large = Mode(2560, 1600, 60000);
    large.scales = {1.0, 1.5, 2.0};
    const Desktop desktop = DesktopOf({Scaled(Output("T", 0, 0, {large, small}), 2.0),
                                       Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(800, 600));
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_DOUBLE_EQ(plan.outputs[0].scale, 1.25);
    EXPECT_EQ(plan.outputs[1].x, 640) << "800 / 1.25";
}

TEST(PlanDisplayChange, AnUnscaledLayoutTakesModesAtTheirSize)
{
    DesktopMode small = Mode(800, 600, 60000);
    small.scales = {1.0};
    DesktopMode large = Mode(2560, 1600, 60000);
    large.scales = {1.0, 2.0};
    Desktop desktop = DesktopOf({Scaled(Output("T", 0, 0, {large, small}), 2.0),
                                 Output("R", 2560, 0, {Mode(800, 600, 60317)})});
    desktop.scaledLayout = false;
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(800, 600));
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_DOUBLE_EQ(plan.outputs[0].scale, 1.0) << "the scale still follows the mode";
    EXPECT_EQ(plan.outputs[1].x, 800) << "the neighbour touched the full 2560";
}

} // namespace
