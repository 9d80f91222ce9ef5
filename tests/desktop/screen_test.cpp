// The screen a plan sizes (X11's), within the screen's limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/plan.h"
#include "tests/desktop/rows.h"

namespace
{

// Plans mode changes on a target with a neighbour at its right and compares the screen the plan
// asks for with the desktop's minimum and maximum size. The screen reaches to the far edge of the
// outputs once the neighbour has followed the target, so a target that would fit alone can still
// be refused for its neighbour. The desktops are local to each test.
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
    // With the neighbour gone the screen is the target's own 640, which is over the minimum of 320
    // and so is left as it is.
    const DesktopPlan small = PlanDisplayChange(desktop, Request(640, 480));
    EXPECT_EQ(small.screenWidth, 640U);
    desktop.minWidth = 800;
    EXPECT_EQ(PlanDisplayChange(desktop, Request(640, 480)).screenWidth, 800U)
        << "raised to the minimum";
}

TEST(PlanDisplayChange, ScreenExactlyAtTheMaximumIsAccepted)
{
    Desktop desktop = DesktopOf(
        {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    // The limit is inclusive: one pixel less here and 1824 would be too wide.
    desktop.maxWidth = 1824; // 1024 and the neighbour's 800
    desktop.maxHeight = 768;
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(1024, 768));
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.screenWidth, 1824U);
    EXPECT_EQ(plan.screenHeight, 768U);
}

TEST(PlanDisplayChange, TheModeShownPastTheMaximumSendsNothingAndNamesNoCause)
{
    Desktop desktop = DesktopOf(
        {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    desktop.maxWidth = 2000; // short of the 2080 already shown
    desktop.maxHeight = 2048;
    // The request names the size and rate already shown, so nothing is to be sent and the limit is
    // no reason to refuse.
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(1280, 1024));
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(plan.changes);
    EXPECT_EQ(plan.cause, "");
    EXPECT_EQ(plan.screenWidth, 0U) << "no screen is asked for";
    // A change that needs more is refused for the screen.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1600, 1200)).cause,
              "the screen would be 2400x1200, over its maximum of 2000x2048");
}

} // namespace
