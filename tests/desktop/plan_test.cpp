// The whole plan for one call: the desktop's bound, and a request already
// shown. Each row is a test of its own (--gtest_filter='*/row_name').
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

// A row of outputs of the usual modes, padded to 1024, the last one to
// lastModes: the target's neighbours all follow it. The bounds are the
// numbers the cause gives: 64 outputs, 1024 modes each.
struct BoundCase {
    const char* name;
    std::size_t outputs;
    std::size_t lastModes;
    LONG expected;
};

void PrintTo(const BoundCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<BoundCase> BoundRows()
{
    return {
        {"at_the_bound", 64, 1024, DISP_CHANGE_SUCCESSFUL},
        {"an_output_past_the_bound", 65, 1024, DISP_CHANGE_FAILED},
        {"a_mode_past_the_bound", 64, 1025, DISP_CHANGE_FAILED},
    };
}

class Bounds : public testing::TestWithParam<BoundCase>
{
};

TEST_P(Bounds, ADesktopPastThemIsRefused)
{
    const BoundCase& c = GetParam();
    std::vector<DesktopOutput> outputs;
    for (std::size_t i = 0; i < c.outputs; ++i) {
        DesktopOutput output = Output("O", static_cast<std::int32_t>(i) * 1280, 0, MonitorModes());
        const std::size_t modes = i + 1 == c.outputs ? c.lastModes : 1024;
        while (output.modes.size() < modes)
            output.modes.push_back(
                Mode(640, 480, 50000 + 10 * static_cast<std::uint32_t>(output.modes.size())));
        outputs.push_back(output);
    }
    const DesktopPlan plan = PlanDisplayChange(DesktopOf(outputs), Request(1024, 768));
    EXPECT_EQ(plan.result, c.expected);
    if (c.expected != DISP_CHANGE_SUCCESSFUL) {
        EXPECT_EQ(plan.cause, "the desktop has over 64 outputs, or an output over 1024 modes");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Bounds, testing::ValuesIn(BoundRows()), RowName());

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

} // namespace
