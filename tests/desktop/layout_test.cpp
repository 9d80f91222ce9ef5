// Where each output stands once the target takes its new size: tables of
// small desktops, each row a test of its own (--gtest_filter='*/row_name').
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/layout.h"
#include "platform/desktop/plan.h"
#include "tests/desktop/rows.h"

namespace
{

// Where each output stands after the target (the primary: the first, unless
// a row marks another) takes its new mode.
struct LayoutCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    DEVMODEA request;
    std::vector<std::pair<std::int32_t, std::int32_t>> positions;
    std::uint32_t screenWidth;
    std::uint32_t screenHeight;
};

void PrintTo(const LayoutCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<DesktopMode> Square(std::uint32_t side)
{
    return {Mode(side, side, 60000), Mode(800, 800, 60000), Mode(1200, 1200, 60000)};
}

DesktopOutput Turned(DesktopOutput output)
{
    output.quarterTurns = 1;
    return output;
}

DesktopOutput Unlit(DesktopOutput output)
{
    output.lit = false;
    output.current = std::nullopt;
    return output;
}

std::vector<LayoutCase> LayoutRows()
{
    const std::vector<DesktopMode> panel = {Mode(800, 600, 60317)};
    const std::vector<DesktopMode> hiDpi = {Mode(2560, 1600, 60000), Mode(1920, 1200, 60000)};
    return {
        // Where the back end gives no minimum, none is made up: a layout wholly
        // left of and above the origin covers nothing of the screen.
        {"wholly_left_of_and_above_the_origin",
         {Output("T", -3000, -2000, MonitorModes())},
         Request(1024, 768),
         {{-3000, -2000}},
         0,
         0},
        {"a_row_shrinking",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("RR", 2080, 0, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 0}, {1824, 0}},
         2624,
         768},
        // All the way first: R, a tall strip, passes over X, which it never
        // touched; stopped at X, it would still overlap the grown target.
        {"a_follower_passes_over_an_output_it_never_touched",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(100, 2000, 60000)}),
          Output("X", 1400, 1600, {Mode(50, 50, 60000)})},
         Request(1600, 1200),
         {{0, 0}, {1600, 0}, {1400, 1600}},
         1700,
         2000},
        // A dark output keeps the place its record gives it, and takes no room.
        {"a_dark_output_far_off_takes_no_room",
         {Output("T", 0, 0, MonitorModes()), Unlit(Output("D", 5000, 3000, panel))},
         Request(1024, 768),
         {{0, 0}, {5000, 3000}},
         1024,
         768},
        {"a_row_growing",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel)},
         Request(1600, 1200),
         {{0, 0}, {1600, 0}},
         2400,
         1200},
        {"an_l",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("B", 0, 1024, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 0}, {0, 768}},
         1824,
         1368},
        {"a_2x2_grid_shrinking",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, Square(1000)),
          Output("B", 0, 1000, Square(1000)), Output("D", 1000, 1000, Square(1000))},
         Request(800, 800),
         {{0, 0}, {800, 0}, {0, 1000}, {1000, 1000}},
         2000,
         2000},
        {"a_2x2_grid_growing",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, Square(1000)),
          Output("B", 0, 1000, Square(1000)), Output("D", 1000, 1000, Square(1000))},
         Request(1200, 1200),
         {{0, 0}, {1200, 0}, {0, 1200}, {1200, 1000}},
         2200,
         2200},
        {"a_right_neighbour_600_lines_down_slides_up_when_the_target_drops_to_480",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 600, panel)},
         Request(640, 480),
         {{0, 0}, {640, 0}},
         1440,
         600},
        // The same along the bottom edge: B, below the target from x = 1000, is
        // left beside the narrowed target and slides left to line up with it.
        {"a_neighbour_below_1000_across_slides_left_when_the_target_narrows_to_640",
         {Output("T", 0, 0, MonitorModes()), Output("B", 1000, 1024, panel)},
         Request(640, 480),
         {{0, 0}, {0, 480}},
         800,
         1080},
        {"a_right_neighbour_300_lines_down_still_touching_is_not_slid",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 300, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 300}},
         1824,
         900},
        {"a_left_neighbour_stays",
         {Output("T", 800, 0, MonitorModes()), Output("L", 0, 0, panel)},
         Request(1024, 768),
         {{800, 0}, {0, 0}},
         1824,
         768},
        {"a_detached_output_stays",
         {Output("T", 0, 0, MonitorModes()), Output("F", 3000, 0, panel)},
         Request(1024, 768),
         {{0, 0}, {3000, 0}},
         3800,
         768},
        {"a_turned_target_moves_its_neighbour_by_its_new_height",
         {Turned(Output("T", 0, 0, MonitorModes())), Output("R", 1024, 0, panel)},
         Request(800, 600),
         {{0, 0}, {600, 0}},
         1400,
         800},
        {"a_scaled_target_moves_its_neighbour_in_layout_units",
         {Scaled(Output("T", 0, 0, hiDpi), 2), Output("R", 1280, 0, panel)},
         Request(1920, 1200),
         {{0, 0}, {960, 0}},
         1760,
         600},
        {"a_t_what_lies_below_the_target_and_its_right_neighbour_follows_it_down",
         {Output("T", 0, 0, MonitorModes(), 4), Output("R", 640, 0, {Mode(640, 480, 60000)}),
          Output("B", 0, 480, {Mode(1920, 1080, 60000)})},
         Request(800, 600),
         {{0, 0}, {800, 0}, {0, 600}},
         1920,
         1680},
        {"a_move_that_would_overlap_stops_where_they_touch",
         {Output("T", 0, 0, Square(1000)), Output("R", 1000, 0, {Mode(1000, 2000, 60000)}),
          Output("B", 0, 1000, Square(1000))},
         Request(800, 800),
         {{0, 0}, {1000, 0}, {0, 800}},
         2000,
         2000},
        {"where_nothing_keeps_the_desktop_whole_nothing_moves",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 600, panel),
          Output("K", 1500, 0, panel)},
         Request(640, 480),
         {{0, 0}, {1280, 600}, {1500, 0}},
         2300,
         1200},
        // X touches the target at a corner only, so it can't follow: the grown
        // target would overlap it, so nothing moves.
        {"a_new_overlap_with_one_that_cannot_follow_moves_nothing",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("X", 1280, 1024, panel)},
         Request(1600, 1200),
         {{0, 0}, {1280, 0}, {1280, 1024}},
         2080,
         1624},
        // R and B each lead a chain whose last output reaches the largest
        // signed 32-bit position; one further would not fit the protocols.
        {"chains_pushed_to_the_largest_position",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(2147482047, 600, 60000)}),
          Output("RR", 2147483327, 0, panel), Output("B", 0, 1024, {Mode(800, 2147482447, 60000)}),
          Output("BB", 0, 2147483471, panel)},
         Request(1600, 1200),
         {{0, 0}, {1600, 0}, {2147483647, 0}, {0, 1200}, {0, 2147483647}},
         2147484447,
         2147484247},
        {"a_chain_pushed_past_the_largest_position_stays",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(2147482048, 600, 60000)}),
          Output("RR", 2147483328, 0, panel)},
         Request(1600, 1200),
         {{0, 0}, {1280, 0}, {2147483328, 0}},
         2147484128,
         1200},
        // B, below A, follows it to the least signed 32-bit position, L's.
        {"a_chain_pulled_to_the_least_position",
         {Output("T", 0, 0, Square(1000)), Output("A", 1000, 0, {Mode(1200, 1200, 60000)}),
          Output("B", -2147483447, 1200, {Mode(2147485447, 600, 60000)}),
          Output("L", -2147483647, 0, panel)},
         Request(800, 800),
         {{0, 0}, {800, 0}, {-2147483647, 1200}, {-2147483647, 0}},
         2000,
         1800},
        {"a_chain_pulled_to_the_least_position_across",
         {Output("T", 0, 0, Square(1000)), Output("A", 0, 1000, {Mode(1200, 1200, 60000)}),
          Output("B", 1200, -2147483447, {Mode(600, 2147485447, 60000)}),
          Output("L", 0, -2147483647, {Mode(600, 800, 60000)})},
         Request(800, 800),
         {{0, 0}, {0, 800}, {1200, -2147483647}, {0, -2147483647}},
         1800,
         2000},
        // R already overlapped O, and still does: no new overlap.
        {"an_overlap_there_before_is_no_obstacle",
         {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, panel),
          Output("O", 1380, 0, panel)},
         Request(1024, 768),
         {{0, 0}, {1024, 0}, {1380, 0}},
         2180,
         768},
        // A and A2 follow all the way; B, below A, follows it until it meets O.
        // U, unlit, keeps a place in B's way that neither stops it nor is overlapped.
        // O is listed first, the primary target second: order makes no difference.
        {"a_chain_follows_and_one_below_it_stops_at_another",
         {Output("O", 1850, 1200, {Mode(200, 200, 60000)}),
          With(Output("T", 0, 0, {Mode(1000, 1000, 60000), Mode(1200, 1000, 60000)}), true),
          Unlit(Output("U", 1820, 1100, panel)), Output("A", 1000, 0, {Mode(800, 1000, 60000)}),
          Output("A2", 1800, 0, {Mode(800, 1000, 60000)}), Output("B", 1000, 1000, panel)},
         Request(1200, 1000),
         {{1850, 1200}, {0, 0}, {1820, 1100}, {1200, 0}, {2000, 0}, {1050, 1000}},
         2800,
         1600},
        // X, right of both R1 and R2, is reached through each, and moves once.
        {"one_reached_through_two_followers_moves_once",
         {Output("T", 0, 0, Square(1000)), Output("R1", 1000, 0, {Mode(500, 500, 60000)}),
          Output("R2", 1000, 500, {Mode(500, 500, 60000)}),
          Output("X", 1500, 0, {Mode(500, 1000, 60000)})},
         Request(1200, 1200),
         {{0, 0}, {1200, 0}, {1200, 500}, {1700, 0}},
         2200,
         1200},
        // A line taller: F, right of B, would overlap O, which follows R, so it
        // stops; B, below the target, still follows it.
        {"a_line_taller_one_that_would_overlap_stops_and_its_leader_follows",
         {Output("T", 0, 0, {Mode(1000, 1000, 60000), Mode(1000, 1001, 60000)}),
          Output("R", 1000, 0, {Mode(200, 1150, 60000)}),
          Output("B", 0, 1000, {Mode(500, 100, 60000)}),
          Output("F", 500, 1050, {Mode(500, 100, 60000)}),
          Output("O", 900, 1150, {Mode(200, 100, 60000)})},
         Request(1000, 1001),
         {{0, 0}, {1000, 0}, {0, 1001}, {500, 1050}, {900, 1150}},
         1200,
         1250},
        // The target listed second: the first output follows it.
        {"a_follower_listed_before_the_target",
         {Output("R", 1280, 0, panel), With(Output("T", 0, 0, MonitorModes()), true)},
         Request(1024, 768),
         {{1024, 0}, {0, 0}},
         1824,
         768},
        // RR, listed first, follows the target through R.
        {"a_follower_through_another_listed_first",
         {Output("RR", 2080, 0, panel), With(Output("T", 0, 0, MonitorModes()), true),
          Output("R", 1280, 0, panel)},
         Request(1024, 768),
         {{1824, 0}, {0, 0}, {1024, 0}},
         2624,
         768},
        // R2, below R1 and right of the target, follows it once.
        {"two_followers_one_below_the_other",
         {Output("T", 0, 0, Square(1000)), Output("R1", 1000, 0, {Mode(500, 500, 60000)}),
          Output("R2", 1000, 500, {Mode(500, 500, 60000)})},
         Request(1200, 1200),
         {{0, 0}, {1200, 0}, {1200, 500}},
         1700,
         1200},
        // R1, left touching nothing, slides up to the target's top alone; R2,
        // still beside the target, stays.
        {"a_stranded_follower_slides_alone",
         {Output("T", 0, 0, MonitorModes()), Output("R2", 1280, 300, {Mode(800, 150, 60000)}),
          Output("R1", 1280, 700, {Mode(800, 200, 60000)})},
         Request(640, 480),
         {{0, 0}, {640, 300}, {640, 0}},
         1440,
         480},
        // B, below A, is the desktop's left edge; following A it would reach x = -200.
        {"a_move_past_the_desktops_left_edge_is_not_made",
         {Output("T", 200, 0, Square(1000)), Output("A", 1200, 0, {Mode(1200, 1200, 60000)}),
          Output("B", 0, 1200, {Mode(2000, 600, 60000)})},
         Request(800, 800),
         {{200, 0}, {1200, 0}, {0, 1200}},
         2400,
         1800},
        // The same across: B, right of A, would reach y = -200.
        {"a_move_past_the_desktops_top_edge_is_not_made",
         {Output("T", 0, 200, Square(1000)), Output("A", 0, 1200, {Mode(1200, 1200, 60000)}),
          Output("B", 1200, 0, {Mode(600, 2000, 60000)})},
         Request(800, 800),
         {{0, 200}, {0, 1200}, {1200, 0}},
         1800,
         2400},
    };
}

class Layouts : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(Layouts, NeighboursFollowTheTarget)
{
    const LayoutCase& c = GetParam();
    const DesktopPlan plan = PlanDisplayChange(DesktopOf(c.outputs), c.request);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_TRUE(plan.changes);
    ASSERT_EQ(plan.outputs.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        EXPECT_EQ(plan.outputs[i].x, c.positions[i].first) << "output " << i;
        EXPECT_EQ(plan.outputs[i].y, c.positions[i].second) << "output " << i;
        EXPECT_EQ(plan.outputs[i].moves,
                  c.positions[i] != std::make_pair(c.outputs[i].x, c.outputs[i].y))
            << "output " << i;
    }
    EXPECT_EQ(plan.screenWidth, c.screenWidth);
    EXPECT_EQ(plan.screenHeight, c.screenHeight);
}

INSTANTIATE_TEST_SUITE_P(Table, Layouts, testing::ValuesIn(LayoutRows()), RowName());

// A scaled target (the first) with a neighbour right of it and one below, each
// where the compositor's own rounding puts the target's far edge; after the
// switch they stand at its new edges, rounded the same way.
struct RoundingCase {
    const char* name;
    LayoutRounding rounding;
    double scale;
    Extent before; // the target's layout size: the neighbours' x and y
    DEVMODEA request;
    Extent after;
};

void PrintTo(const RoundingCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<RoundingCase> RoundingRows()
{
    const LayoutRounding down = LayoutRounding::Down;
    const LayoutRounding nearest = LayoutRounding::Nearest;
    return {
        // 1366 / 1.25 = 1092.8, 768 / 1.25 = 614.4; 1152 / 1.25 = 921.6, 864 / 1.25 = 691.2
        {"down_at_1_25", down, 1.25, {1092, 614}, Request(1152, 864), {921, 691}},
        {"nearest_at_1_25", nearest, 1.25, {1093, 614}, Request(1152, 864), {922, 691}},
        // 1366 / 1.5 = 910.67, as sway lays it out; 1024 / 1.5 = 682.67
        {"down_at_1_5", down, 1.5, {910, 512}, Request(1024, 768), {682, 512}},
        {"nearest_at_1_5", nearest, 1.5, {911, 512}, Request(1024, 768), {683, 512}},
        // 1366 / 1.75 = 780.57, 768 / 1.75 = 438.86; 1440 / 1.75 = 822.86, 900 / 1.75 = 514.29
        {"down_at_1_75", down, 1.75, {780, 438}, Request(1440, 900), {822, 514}},
        {"nearest_at_1_75", nearest, 1.75, {781, 439}, Request(1440, 900), {823, 514}},
        // Whole at an integral scale, either way.
        {"down_at_2", down, 2, {683, 384}, Request(1024, 768), {512, 384}},
        {"nearest_at_2", nearest, 2, {683, 384}, Request(1024, 768), {512, 384}},
    };
}

class Roundings : public testing::TestWithParam<RoundingCase>
{
};

TEST_P(Roundings, KeepTheNeighboursTouching)
{
    const RoundingCase& c = GetParam();
    const std::vector<DesktopMode> small = {Mode(400, 300, 60000)};
    Desktop desktop =
        DesktopOf({Scaled(Output("T", 0, 0,
                                 {Mode(1366, 768, 60000), Mode(1152, 864, 60000),
                                  Mode(1024, 768, 60000), Mode(1440, 900, 60000)}),
                          c.scale),
                   Output("R", static_cast<std::int32_t>(c.before.width), 0, small),
                   Output("B", 0, static_cast<std::int32_t>(c.before.height), small)});
    desktop.rounding = c.rounding;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.outputs[1].x, static_cast<std::int32_t>(c.after.width));
    EXPECT_EQ(plan.outputs[1].y, 0);
    EXPECT_EQ(plan.outputs[2].x, 0);
    EXPECT_EQ(plan.outputs[2].y, static_cast<std::int32_t>(c.after.height));
    EXPECT_EQ(plan.screenWidth, c.after.width + 400);
}

INSTANTIATE_TEST_SUITE_P(Table, Roundings, testing::ValuesIn(RoundingRows()), RowName());

// A peer's scale may be anything: one that makes no sense leaves a mode its
// own size, and a scale of 2 halves it, sideways too.
TEST(LayoutSize, AScaleOfNoSenseLeavesTheModesSize)
{
    DesktopOutput output;
    const DesktopMode mode = Mode(1280, 1024, 60000);
    for (const double scale : {1.0, 0.0, -1.0, -0.5, std::nan(""), double{INFINITY}}) {
        const Extent size = LayoutSize(output, mode, scale, LayoutRounding::Nearest);
        EXPECT_EQ(std::make_pair(size.width, size.height), std::make_pair(1280U, 1024U)) << scale;
    }
    // Below 1 it grows.
    const Extent half = LayoutSize(output, mode, 0.5, LayoutRounding::Nearest);
    EXPECT_EQ(std::make_pair(half.width, half.height), std::make_pair(2560U, 2048U));
    // One quarter turn or three lay it sideways; two, upside down, do not.
    for (const std::uint8_t turns : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        output.quarterTurns = turns;
        const Extent turned = LayoutSize(output, mode, 2, LayoutRounding::Nearest);
        EXPECT_EQ(std::make_pair(turned.width, turned.height),
                  turns == 2 ? std::make_pair(640U, 512U) : std::make_pair(512U, 640U))
            << int{turns};
    }
}

} // namespace
