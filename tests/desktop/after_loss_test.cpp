// What a reading after a change's answer calls for, and the plan that sets a
// desktop back, as tables. Each row is a test of its own.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/after_loss.h"
#include "platform/desktop/plan.h"
#include "tests/desktop/before.h"

namespace
{

// Before(), but A lists only the mode it shows, and takes modes made to measure.
Desktop TakesAny()
{
    Desktop desktop = Before();
    // With 1024x768 off A's list, the change these rows ask for can be met on A only by a mode
    // made to measure. The resize keeps index 0, the mode A shows, so its current index stays in
    // range.
    desktop.outputs[0].modes.resize(1);
    desktop.outputs[0].customModes = true;
    return desktop;
}

// Before(), with the scale step a desktop has where its reading gives none.
Desktop NoStep()
{
    Desktop desktop = Before();
    // Taken from a default-constructed Desktop and not written as a number, so the row follows the
    // default if that changes.
    desktop.scaleStep = Desktop{}.scaleStep;
    return desktop;
}

// The desktops are held as functions, so each test builds its own and can alter it freely; the
// lambdas in the table capture nothing and so convert to plain function pointers. A row that names
// its own before must also fill unseen, hence the bare {} in those rows.
struct JudgeCase {
    const char* name;
    Verdict verdict;
    Desktop (*shown)();
    Look expected;
    // Two flags handed to Judge as they are. In the rows below, after a lost answer, the first
    // turns a desktop that looks as before into Undo, and the second does the same to one that
    // looks as asked.
    Unseen unseen = {};
    Desktop (*before)() = Before;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JudgeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const JudgeCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<JudgeCase> JudgeRows()
{
    // The verdict decides how much of the reading counts. After Applied, the target is held to its
    // size, rate and name and the mirror to its size, while the neighbour's place is let pass.
    // After Lost, the reading is the sole evidence, so the neighbour's place, scale, name and turn
    // and the number of outputs count too. After Failed, even a desktop that looks exactly as
    // asked gives Undo; one that looks as before gives Before.
    return {
        {"yes_and_shown", Verdict::Applied, Asked, Look::Asked},
        {"yes_shown_by_the_answer", Verdict::Shown, Asked, Look::Asked},
        {"yes_the_neighbour_placed_otherwise", Verdict::Applied,
         [] {
             // B stays at 1280 instead of the planned 1024. After Applied that is accepted; the
             // same reading after Lost gives Undo.
             Desktop d = Asked();
             d.outputs[2].x = 1280;
             return d;
         },
         Look::Asked},
        {"yes_a_rate_that_rounds_alike", Verdict::Applied,
         [] {
             // 59950 mHz is not the listed rate, but it rounds to 60 Hz, the rate requested.
             Desktop d = Asked();
             Shows(&d.outputs[0], Mode(1024, 768, 59950));
             return d;
         },
         Look::Asked},
        {"yes_the_mirror_at_a_rate_of_its_own", Verdict::Applied,
         [] {
             Desktop d = Asked();
             Shows(&d.outputs[1], Mode(1024, 768, 85000));
             return d;
         },
         Look::Asked},
        {"yes_but_the_target_at_another_rate", Verdict::Applied,
         [] {
             // 75 Hz does not round to the 60 requested. The mirror in the row above may differ in
             // rate because its size alone is compared.
             Desktop d = Asked();
             Shows(&d.outputs[0], Mode(1024, 768, 75000));
             return d;
         },
         Look::Undo},
        {"yes_but_the_mirror_in_another_size", Verdict::Applied,
         [] {
             Desktop d = Asked();
             d.outputs[1].current = 0;
             return d;
         },
         Look::Undo},
        {"yes_but_the_target_dark", Verdict::Applied,
         [] {
             Desktop d = Asked();
             d.outputs[0].lit = false;
             return d;
         },
         Look::Undo},
        {"yes_with_an_output_dark_throughout",
         Verdict::Applied,
         [] {
             Desktop d = WithDark();
             d.outputs[0].current = 1;
             d.outputs[1].current = 1;
             return d;
         },
         Look::Asked,
         {},
         WithDark},
        {"yes_but_nothing_changed", Verdict::Applied, Before, Look::Before},
        {"yes_but_the_target_alone_renamed", Verdict::Applied,
         [] {
             Desktop d = Asked();
             // Modes and places are all as asked; the name alone makes this Undo.
             d.outputs[0].name = "A2";
             return d;
         },
         Look::Undo},
        {"lost_and_shown", Verdict::Lost, Asked, Look::Asked},
        {"lost_as_before", Verdict::Lost, Before, Look::Before},
        {"lost_the_neighbour_left_behind", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].x = 1280;
             return d;
         },
         Look::Undo},
        {"lost_a_scale_within_fixed_point", Verdict::Lost,
         [] {
             Desktop d = Asked();
             // 1/512 is half of 1/256, the step of Wayland's fixed point, so the two scales count
             // as equal.
             d.outputs[2].scale = 1 + 1.0 / 512;
             return d;
         },
         Look::Asked},
        {"lost_a_scale_past_fixed_point", Verdict::Lost,
         [] {
             Desktop d = Asked();
             // 0.01 is about two and a half steps of 1/256, well past the tolerance.
             d.outputs[2].scale = 1.01;
             return d;
         },
         Look::Undo},
        {"lost_a_scale_one_fixed_point_step_off", Verdict::Lost,
         [] {
             Desktop d = Asked();
             // Exactly one step off is already a difference, so the tolerance must stay strictly
             // below a whole step.
             d.outputs[2].scale = 1 + 1.0 / 256;
             return d;
         },
         Look::Undo},
        {"lost_a_scale_a_hair_off_where_compared_exactly",
         Verdict::Lost,
         [] {
             Desktop d = Asked();
             // The same scale passes two rows up, where before is Before(). Here before is Exact,
             // and that alone turns the result to Undo.
             d.outputs[2].scale = 1 + 1.0 / 512;
             return d;
         },
         Look::Undo,
         {},
         Exact},
        // A reading that gives no step compares its scales exactly.
        {"lost_a_scale_a_hair_off_where_no_step_is_given",
         Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].scale = 1 + 1.0 / 512;
             return d;
         },
         Look::Undo,
         {},
         NoStep},
        {"lost_the_same_scale_where_compared_exactly",
         Verdict::Lost,
         [] {
             Desktop d = Asked();
             // With a step of 0, a test for a difference smaller than the step would reject even
             // equal scales, since 0 < 0 is false. Equal scales have to pass all the same.
             d.scaleStep = 0;
             return d;
         },
         Look::Asked,
         {},
         Exact},
        {"lost_but_the_target_at_another_rate", Verdict::Lost,
         [] {
             Desktop d = Asked();
             Shows(&d.outputs[0], Mode(1024, 768, 75000));
             return d;
         },
         Look::Undo},
        // The plan left A's rate to the compositor, which shows its own.
        {"lost_a_rate_left_to_the_compositor",
         Verdict::Lost,
         [] {
             Desktop d = UnknownRate();
             d.outputs[0].current = 1;
             d.outputs[1].current = 1;
             d.outputs[2].x = 1024;
             Shows(&d.outputs[0], Mode(1024, 768, 60000));
             return d;
         },
         Look::Asked,
         {},
         UnknownRate},
        // A shows the mode made to measure for it, as planned.
        {"lost_a_mode_made_to_measure_shown",
         Verdict::Lost,
         [] {
             Desktop d = TakesAny();
             Shows(&d.outputs[0], Mode(1024, 768, 60000));
             d.outputs[1].current = 1;
             d.outputs[2].x = 1024;
             return d;
         },
         Look::Asked,
         {},
         TakesAny},
        {"lost_the_neighbour_renamed", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].name = "B2";
             return d;
         },
         Look::Undo},
        {"lost_the_neighbour_dark", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].lit = false;
             return d;
         },
         Look::Undo},
        {"lost_an_output_dark_throughout",
         Verdict::Lost,
         [] {
             // B moves to 1024 here, unlike in the Applied row with a dark output, because after
             // Lost its place counts. The earlier desktop is WithDark too, so the dark output is
             // not taken for an added one, which would give Undo.
             Desktop d = WithDark();
             d.outputs[0].current = 1;
             d.outputs[1].current = 1;
             d.outputs[2].x = 1024;
             return d;
         },
         Look::Asked,
         {},
         WithDark},
        {"lost_another_primary", Verdict::Lost,
         [] {
             Desktop d = Asked();
             // Which output is primary is not part of the comparison, so this still counts as
             // asked.
             d.outputs[2].primary = true;
             return d;
         },
         Look::Asked},
        {"lost_turned", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].quarterTurns = 1;
             return d;
         },
         Look::Undo},
        {"lost_interlaced", Verdict::Lost,
         [] {
             Desktop d = Asked();
             Shows(&d.outputs[0], Mode(1024, 768, 60004));
             // Shows() leaves the mode it sets at the end of the list, which is why back() reaches
             // it. Size and rate fit the plan, so the interlacing alone causes the Undo.
             d.outputs[0].modes.back().interlaced = true;
             return d;
         },
         Look::Undo},
        {"lost_an_output_more", Verdict::Lost,
         [] {
             Desktop d = Asked();
             // D starts at 2304, the right edge of the asked layout (1024 + 1280), so it overlaps
             // nothing and the extra output is the one difference.
             d.outputs.push_back(Output("D", 2304, 0, {Mode(800, 600, 60000)}));
             return d;
         },
         Look::Undo},
        {"lost_the_back_end_sees_it_otherwise", Verdict::Lost, Asked, Look::Undo, {false, true}},
        {"lost_as_before_but_for_what_the_back_end_sees",
         Verdict::Lost,
         Before,
         Look::Undo,
         {true, false}},
        {"failed_as_before", Verdict::Failed, Before, Look::Before},
        {"failed_yet_shown", Verdict::Failed, Asked, Look::Undo},
        {"failed_half_made", Verdict::Failed,
         [] {
             // B has moved but A and its mirror have not changed mode, so the desktop is neither
             // as before nor as asked.
             Desktop d = Before();
             d.outputs[2].x = 1024;
             return d;
         },
         Look::Undo},
        {"a_bad_mode_as_before", Verdict::BadMode, Before, Look::Before},
    };
}

class Judgement : public testing::TestWithParam<JudgeCase>
{
};

TEST_P(Judgement, CallsForWhatTheDesktopShows)
{
    const JudgeCase& c = GetParam();
    const Desktop before = c.before();
    // The plan is computed from the row's earlier desktop and not written out, so the rows test
    // Judge against what the planner really produces.
    const DesktopPlan plan = PlanDisplayChange(before, Request(1024, 768, 32, 60));
    // These two are preconditions of the table. If a fixture changed so that the plan asked for
    // nothing, or B no longer followed A's right edge from 1280 to 1024, the rows would judge a
    // different change from the one they describe.
    ASSERT_TRUE(CallsForChange(plan));
    ASSERT_EQ(plan.outputs[2].x, 1024);
    EXPECT_EQ(Judge(c.shown(), before, plan, c.verdict, c.unseen), c.expected);
}

// RowName() supplies the test names, which GoogleTest requires to be unique in the suite and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Judgement, testing::ValuesIn(JudgeRows()), RowName());

// One output of the plan back: its mode and whether it changes, its place and scale.
struct Back {
    // Empty when the earlier mode is not in the output's present list. With modeChanges true the
    // mode is then made to measure; with it false the output's mode is left alone.
    std::optional<std::size_t> modeIndex;
    bool modeChanges;
    // The planned mode's width, 0 for an output that is dark now.
    std::uint32_t width;
    std::int32_t x;
    double scale;
    // Covers the scale as well as the place: A with only its scale set back has moves true at an
    // unchanged x of 0.
    bool moves;
};

struct BackCase {
    const char* name;
    Desktop (*now)();
    std::vector<Back> expected;
    // The width of the earlier layout, B's 1280 plus its place at 1280. It holds even where B is
    // dark now or a further output reaches beyond it, so it does not follow from the expected
    // outputs.
    std::uint32_t screenWidth = 2560;
};

void PrintTo(const BackCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<BackCase> BackRows()
{
    // The order in the rows is that of the desktop's outputs: A, its mirror, then the neighbour B.
    // A and the mirror share place 0 and change mode; B keeps its mode and moves from 1024 back to
    // 1280.
    const Back a{0, true, 1280, 0, 1, false};
    const Back c{0, true, 1280, 0, 1, false};
    const Back b{0, false, 1280, 1280, 1, true};
    return {
        {"from_the_change", Asked, {a, c, b}},
        {"from_as_before",
         Before,
         {{0, false, 1280, 0, 1, false},
          {0, false, 1280, 0, 1, false},
          {0, false, 1280, 1280, 1, false}}},
        {"a_custom_mode_shown_now",
         [] {
             Desktop d = Asked();
             d.outputs[0].customModes = true;
             Shows(&d.outputs[0], Mode(1000, 700, 60000));
             return d;
         },
         {a, c, b}},
        {"a_listed_mode_gone_from_an_output_of_listed_modes",
         [] {
             Desktop d = Asked();
             d.outputs[0].modes.erase(d.outputs[0].modes.begin());
             // Erasing the first mode shifts the list, so 1024x768, still shown, is now index 0. A
             // takes listed modes only, so the plan has no index and no mode change, yet still
             // carries the 1280 width.
             d.outputs[0].current = 0;
             return d;
         },
         {{std::nullopt, false, 1280, 0, 1, false}, c, b}},
        {"a_mode_to_measure_where_it_takes_any",
         [] {
             Desktop d = Asked();
             d.outputs[0].customModes = true;
             d.outputs[0].modes = {Mode(1024, 768, 60004)};
             d.outputs[0].current = 0;
             return d;
         },
         {{std::nullopt, true, 1280, 0, 1, false}, c, b}},
        {"an_interlaced_twin_listed_first",
         [] {
             Desktop d = Asked();
             std::vector<DesktopMode>& modes = d.outputs[0].modes;
             // The twin takes index 0, the earlier mode shifts to 1 and the shown one to 2.
             // Matching without regard to interlacing would pick 0 instead of 1.
             modes.insert(modes.begin(), modes[0]);
             modes[0].interlaced = true;
             d.outputs[0].current = 2;
             return d;
         },
         {{1, true, 1280, 0, 1, false}, c, b}},
        {"a_mode_of_another_width_listed_first",
         [] {
             Desktop d = Asked();
             std::vector<DesktopMode>& modes = d.outputs[0].modes;
             modes.insert(modes.begin(), Mode(1152, 1024, 60020));
             d.outputs[0].current = 2;
             return d;
         },
         {{1, true, 1280, 0, 1, false}, c, b}},
        {"an_output_dark_now_is_left_so",
         [] {
             Desktop d = Asked();
             // B keeps the asked place, 1024, and does not move, though it stood at 1280 before.
             d.outputs[2].lit = false;
             return d;
         },
         {a, c, {0, false, 0, 1024, 1, false}}},
        {"a_scale_set_back",
         [] {
             Desktop d = Asked();
             d.outputs[2].scale = 2;
             return d;
         },
         {a, c, b}},
        {"a_scale_alone_set_back",
         [] {
             Desktop d = Asked();
             // The neighbour in the row above moves anyway, so this row is the one that shows a
             // scale by itself setting moves.
             d.outputs[0].scale = 2;
             return d;
         },
         {{0, true, 1280, 0, 1, true}, c, b}},
        {"an_output_unknown_before_stays",
         [] {
             Desktop d = Asked();
             d.outputs.push_back(Output("D", 2304, 0, {Mode(800, 600, 60000)}));
             return d;
         },
         {a, c, b, {0, false, 800, 2304, 1, false}}},
    };
}

class SettingBack : public testing::TestWithParam<BackCase>
{
};

TEST_P(SettingBack, TakesEachOutputToItsEarlierModePlaceAndScale)
{
    const BackCase& c = GetParam();
    const Desktop now = c.now();
    const DesktopPlan plan = PlanBack(now, Before());
    // Expected even when nothing differs from the earlier desktop, as in from_as_before: a plan
    // back always counts as a change to send in these rows.
    EXPECT_TRUE(plan.changes);
    // Success is also the result when an output's earlier mode can no longer be found.
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.screenWidth, c.screenWidth);
    EXPECT_EQ(plan.screenHeight, 1024U);
    // Fatal on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(plan.outputs.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const OutputPlan& got = plan.outputs[i];
        const Back& want = c.expected[i];
        EXPECT_EQ(got.modeIndex, want.modeIndex) << i;
        EXPECT_EQ(got.modeChanges, want.modeChanges) << i;
        EXPECT_EQ(got.mode.width, want.width) << i;
        EXPECT_EQ(got.x, want.x) << i;
        EXPECT_EQ(got.scale, want.scale) << i;
        EXPECT_EQ(got.moves, want.moves) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingBack, testing::ValuesIn(BackRows()), RowName());

// The earlier layout past the screen's maximum, though the change fit it: the
// plan back names no screen, 0 by 0, and leaves it to the back end.
TEST(PlanBack, PastTheMaximumNamesNoScreen)
{
    Desktop before = Before();
    // The change needs 1024 + 1280 = 2304 and just fits; the earlier layout needs 2560 and does
    // not.
    before.maxWidth = 2304;
    ASSERT_TRUE(CallsForChange(PlanDisplayChange(before, Request(1024, 768, 32, 60))));
    const DesktopPlan plan = PlanBack(Asked(), before);
    EXPECT_TRUE(plan.changes);
    EXPECT_EQ(plan.screenWidth, 0U);
    EXPECT_EQ(plan.screenHeight, 0U);
}

// An output dark before and now is left so, in no mode, where it was.
TEST(PlanBack, AnOutputDarkBeforeAndNowIsLeftSo)
{
    const DesktopPlan plan = PlanBack(WithDark(), WithDark());
    ASSERT_EQ(plan.outputs.size(), 4U);
    const OutputPlan& dark = plan.outputs[3];
    EXPECT_FALSE(dark.modeChanges);
    // The index follows the earlier mode, and there was none. An output lit before and dark now
    // has one, as the table's dark row shows.
    EXPECT_EQ(dark.modeIndex, std::nullopt);
    EXPECT_FALSE(dark.moves);
    EXPECT_EQ(dark.x, 9000);
}

} // namespace
