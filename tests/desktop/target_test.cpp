// Which output the Windows call changes, as a table of small desktops. Each
// row is a test of its own, named after the row: --gtest_filter='*/row_name'.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/plan.h"
#include "platform/desktop/target.h"
#include "tests/desktop/rows.h"

namespace
{

// Tries ChooseTarget on rows of small desktops, each with a rule and the index of the output it
// should pick, then checks that PlanDisplayChange fails with its own cause when nothing can be the
// target. The helpers of rows.h build the outputs, and a row's name becomes its test's name.
// Expected values are places in the row's own list, so the order of outputs in a row is part of
// the case.
struct TargetCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    TargetRule rule;
    std::optional<std::size_t> expected;
};

void PrintTo(const TargetCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<TargetCase> TargetRows()
{
    const DesktopOutput a = Output("A", 0, 0, MonitorModes());
    const DesktopOutput b = Output("B", 1280, 0, MonitorModes());
    const DesktopOutput c = Output("C", 0, 1024, MonitorModes());
    // Connected and flagged primary but not lit: the Primary rule has to pass it over for the
    // first lit output, as in {dark, c}, which gives 1.
    DesktopOutput dark = With(b, true, true, false);
    // Output gave it a current mode; an output that is off shows none.
    dark.current = std::nullopt;
    return {
        {"primary", {a, With(b, true)}, TargetRule::Primary, 1},
        {"no_primary_the_first_lit", {a, b}, TargetRule::Primary, 0},
        {"dark_primary_the_first_lit", {dark, c}, TargetRule::Primary, 1},
        {"disconnected_lit_output_before_the_target",
         {With(a, false, false), b},
         TargetRule::Primary,
         1},
        {"disconnected_lit_primary", {With(a, true, false), b}, TargetRule::Primary, 1},
        {"nothing_lit", {dark}, TargetRule::Primary, std::nullopt},
        {"nothing_at_all", {}, TargetRule::Primary, std::nullopt},
        {"top_left_the_one_at_0_0", {b, c, a}, TargetRule::TopLeft, 2},
        // Unplugged, though still lit at 0,0, it is passed over.
        {"top_left_not_a_disconnected_one_at_0_0",
         {With(a, false, false), b},
         TargetRule::TopLeft,
         1},
        {"top_left_least_y_then_least_x",
         {Output("B", 900, 10, MonitorModes()), Output("C", 500, 20, MonitorModes()),
          Output("D", 800, 10, MonitorModes())},
         TargetRule::TopLeft,
         2},
        {"top_left_the_higher_though_further_right",
         {Output("B", 900, 10, MonitorModes()), Output("C", 500, 20, MonitorModes())},
         TargetRule::TopLeft,
         0},
        {"top_left_a_tie_keeps_the_order",
         {Output("B", 100, 0, MonitorModes()), Output("C", 100, 0, MonitorModes())},
         TargetRule::TopLeft,
         0},
        {"top_left_ignores_the_primary_flag", {With(b, true), a}, TargetRule::TopLeft, 1},
        {"top_left_the_one_at_0_0_before_one_higher",
         {Output("B", 1280, -200, MonitorModes()), a},
         TargetRule::TopLeft,
         1},
    };
}

class TargetChoice : public testing::TestWithParam<TargetCase>
{
};

TEST_P(TargetChoice, IsTheOutputWindowsWouldCallPrimary)
{
    const TargetCase& c = GetParam();
    Desktop desktop;
    desktop.rule = c.rule;
    // Set directly and not through DesktopOf, which would flag the first output as primary and
    // needs at least one output.
    desktop.outputs = c.outputs;
    EXPECT_EQ(ChooseTarget(desktop), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TargetChoice, testing::ValuesIn(TargetRows()), RowName());

TEST(PlanDisplayChange, FailsWithoutALitOutput)
{
    DesktopOutput dark = Output("A", 0, 0, MonitorModes(), std::nullopt);
    // Output lights whatever it builds, even without a current mode, so this is cleared by hand.
    // DesktopOf then flags the output as primary, which still doesn't make it a target.
    dark.lit = false;
    const DesktopPlan plan = PlanDisplayChange(DesktopOf({dark}), Request(1024, 768));
    EXPECT_EQ(plan.result, DISP_CHANGE_FAILED);
    EXPECT_EQ(plan.cause, "no output is shown");
}

} // namespace
