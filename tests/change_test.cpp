// The one change sequence and its judgement, as tables: what a new reading
// calls for after each answer, the plan that sets a desktop back, and the
// sequence itself over a scripted back end. Each row is a test of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/change.h"
#include "tests/support/request.h"

namespace
{

DesktopMode Mode(std::uint32_t width, std::uint32_t height, std::uint32_t millihertz)
{
    DesktopMode mode;
    mode.width = width;
    mode.height = height;
    mode.millihertz = millihertz;
    return mode;
}

DesktopOutput Output(const char* name, std::int32_t x, std::vector<DesktopMode> modes)
{
    DesktopOutput output;
    output.name = name;
    output.lit = true;
    output.x = x;
    output.modes = std::move(modes);
    output.current = 0;
    return output;
}

// A (1280x1024 at 60 Hz) at 0,0, mirrored by C; B of the same size right of
// them. The request, 1024x768 at 60 Hz, switches A and C and moves B to 1024.
Desktop Before()
{
    Desktop desktop;
    desktop.outputs = {
        Output("A", 0, {Mode(1280, 1024, 60020), Mode(1024, 768, 60004), Mode(640, 480, 59940)}),
        Output("C", 0, {Mode(1280, 1024, 60020), Mode(1024, 768, 75029)}),
        Output("B", 1280, {Mode(1280, 1024, 60020)})};
    return desktop;
}

// What the request makes of Before() once every output took it.
Desktop Asked()
{
    Desktop desktop = Before();
    desktop.outputs[0].current = 1;
    desktop.outputs[1].current = 1;
    desktop.outputs[2].x = 1024;
    return desktop;
}

// Before(), but A lists 1024x768 without a rate.
Desktop UnknownRate()
{
    Desktop desktop = Before();
    desktop.outputs[0].modes[1].millihertz = 0;
    return desktop;
}

// Before(), and D, dark, with neither a mode nor a place that counts.
Desktop WithDark()
{
    Desktop desktop = Before();
    desktop.outputs.push_back(Output("D", 9000, {Mode(800, 600, 60000)}));
    desktop.outputs.back().lit = false;
    desktop.outputs.back().current = std::nullopt;
    return desktop;
}

// Shows a mode it didn't list before, as a compositor tells a custom one.
void Shows(DesktopOutput* output, const DesktopMode& mode)
{
    output->modes.push_back(mode);
    output->current = output->modes.size() - 1;
}

struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

struct JudgeCase {
    const char* name;
    Verdict verdict;
    Desktop (*shown)();
    Look expected;
    Unseen unseen = {};
    Desktop (*before)() = Before;
};

void PrintTo(const JudgeCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<JudgeCase> JudgeRows()
{
    return {
        {"yes_and_shown", Verdict::Applied, Asked, Look::Asked},
        {"yes_shown_by_the_answer", Verdict::Shown, Asked, Look::Asked},
        {"yes_the_neighbour_placed_otherwise", Verdict::Applied,
         [] {
             Desktop d = Asked();
             d.outputs[2].x = 1280;
             return d;
         },
         Look::Asked},
        {"yes_a_rate_that_rounds_alike", Verdict::Applied,
         [] {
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
             d.outputs[2].scale = 1 + 1.0 / 512;
             return d;
         },
         Look::Asked},
        {"lost_a_scale_past_fixed_point", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].scale = 1.01;
             return d;
         },
         Look::Undo},
        {"lost_a_scale_one_fixed_point_step_off", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs[2].scale = 1 + 1.0 / 256;
             return d;
         },
         Look::Undo},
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
             d.outputs[0].modes.back().interlaced = true;
             return d;
         },
         Look::Undo},
        {"lost_an_output_more", Verdict::Lost,
         [] {
             Desktop d = Asked();
             d.outputs.push_back(Output("D", 2304, {Mode(800, 600, 60000)}));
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
    const DesktopPlan plan = PlanDisplayChange(before, Request(1024, 768, 60));
    ASSERT_TRUE(CallsForChange(plan));
    ASSERT_EQ(plan.outputs[2].x, 1024);
    EXPECT_EQ(Judge(c.shown(), before, plan, c.verdict, c.unseen), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Judgement, testing::ValuesIn(JudgeRows()), RowName());

// One output of the plan back: its mode and whether it changes, its place and scale.
struct Back {
    std::optional<std::size_t> modeIndex;
    bool modeChanges;
    std::uint32_t width;
    std::int32_t x;
    double scale;
    bool moves;
};

struct BackCase {
    const char* name;
    Desktop (*now)();
    std::vector<Back> expected;
    std::uint32_t screenWidth = 2560;
};

void PrintTo(const BackCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<BackCase> BackRows()
{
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
        {"an_output_unknown_before_stays",
         [] {
             Desktop d = Asked();
             d.outputs.push_back(Output("D", 2304, {Mode(800, 600, 60000)}));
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
    EXPECT_TRUE(plan.changes);
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.screenWidth, c.screenWidth);
    EXPECT_EQ(plan.screenHeight, 1024U);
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

// The sequence over a back end that answers as a row says, and counts what
// it was asked.
struct Reading {
    Desktop desktop;
    bool atBound = false;
};

struct Script {
    std::string unread;   // of the first reading
    bool atBound = false; // the first reading stopped at the bound
    Answer answer;
    // What arrives unasked after a yes, then after a round trip; past the end, nothing.
    std::vector<Desktop> receipt;
    std::optional<Desktop> again; // none: a new reading fails
};

Script Unreadable(std::string unread, bool atBound)
{
    return Script{std::move(unread), atBound, Answer{}, {}, std::nullopt};
}

Script Answering(Answer answer, std::vector<Desktop> receipt = {},
                 std::optional<Desktop> again = std::nullopt)
{
    return Script{"", false, std::move(answer), std::move(receipt), std::move(again)};
}

struct Counts {
    int applies = 0;
    int roundTrips = 0;
    int readings = 0;
    bool answered = false; // as the last new reading was told
    DesktopPlan last;
};

struct ScriptedSteps {
    const Script& script;
    Counts& counts;

    std::string Read(Reading* reading) const
    {
        reading->desktop = Before();
        reading->atBound = script.atBound;
        return script.unread;
    }
    Answer Apply(const Reading& /*reading*/, const DesktopPlan& plan, Deadline /*until*/) const
    {
        ++counts.applies;
        counts.last = plan;
        return script.answer;
    }
    bool Received(Reading* reading, bool roundTrip) const
    {
        counts.roundTrips += roundTrip ? 1 : 0;
        const std::size_t stage = roundTrip ? 1 : 0;
        if (stage >= script.receipt.size())
            return false;
        reading->desktop = script.receipt[stage];
        return true;
    }
    std::string ReadAgain(Reading* reading, bool answered) const
    {
        ++counts.readings;
        counts.answered = answered;
        if (!script.again)
            return "read again, in vain";
        reading->desktop = *script.again;
        return "";
    }
    Unseen SameUnseen(const Reading& /*now*/, const Reading& /*before*/,
                      const DesktopPlan& /*plan*/) const
    {
        return Unseen{};
    }
};

constexpr PeerWords kWords{"the peer", "the peer's answer", "said yes"};

struct SequenceCase {
    const char* name;
    Script script;
    LONG code;
    std::string cause;
    int applies, roundTrips, readings;
    bool changedMeanwhile = false;
};

void PrintTo(const SequenceCase& row, std::ostream* out)
{
    *out << row.name;
}

Answer Said(Verdict verdict, std::string words = "")
{
    return Answer{verdict, true, std::move(words)};
}

Desktop Other()
{
    Desktop d = Before();
    d.outputs[0].current = 2;
    d.outputs[2].x = 640;
    return d;
}

// As asked, but C, A's mirror, went dark.
Desktop DarkMirror()
{
    Desktop d = Asked();
    d.outputs[1].lit = false;
    return d;
}

const std::string kLate = "the deadline passed waiting for the peer's answer";

std::vector<SequenceCase> SequenceRows()
{
    const Answer yes = Said(Verdict::Applied);
    const std::string shows = "the peer said yes, but A shows ";
    return {
        {"unread", Unreadable("no outputs read", false), DISP_CHANGE_FAILED, "no outputs read", 0,
         0, 0},
        {"unread_at_the_bound", Unreadable("no outputs read", true), DISP_CHANGE_FAILED,
         kTooLargeCause, 0, 0, 0},
        {"shown_by_the_answer", Answering(Said(Verdict::Shown)), DISP_CHANGE_SUCCESSFUL, "", 1, 0,
         0},
        {"yes_shown_with_the_answer", Answering(yes, {Asked(), Asked()}), DISP_CHANGE_SUCCESSFUL,
         "", 1, 0, 0},
        {"yes_shown_after_a_round_trip", Answering(yes, {Before(), Asked()}),
         DISP_CHANGE_SUCCESSFUL, "", 1, 1, 0},
        {"yes_shown_to_a_new_reading", Answering(yes, {Before(), Before()}, Asked()),
         DISP_CHANGE_SUCCESSFUL, "", 1, 1, 1},
        {"yes_read_again_where_nothing_comes", Answering(yes, {}, Asked()), DISP_CHANGE_SUCCESSFUL,
         "", 1, 0, 1},
        {"yes_but_as_before", Answering(yes, {Before(), Before()}, Before()), DISP_CHANGE_FAILED,
         shows + "1280x1024 at 60 Hz", 1, 1, 1},
        {"yes_but_another_mode_is_set_back", Answering(yes, {}, Other()), DISP_CHANGE_FAILED,
         shows + "640x480 at 60 Hz", 2, 0, 1},
        {"yes_but_unread_after", Answering(yes), DISP_CHANGE_FAILED, "read again, in vain", 1, 0,
         1},
        {"yes_but_dark_is_set_back", Answering(yes, {}, DarkMirror()), DISP_CHANGE_FAILED,
         "the peer said yes, but C shows nothing", 2, 0, 1},
        {"failed_as_before", Answering(Said(Verdict::Failed, "no"), {}, Before()),
         DISP_CHANGE_FAILED, "the peer refused the change: no", 1, 0, 1},
        {"failed_yet_shown_is_set_back", Answering(Said(Verdict::Failed), {}, Asked()),
         DISP_CHANGE_FAILED, "the peer refused the change", 2, 0, 1},
        {"failed_and_unread", Answering(Said(Verdict::Failed)), DISP_CHANGE_FAILED,
         "the peer refused the change", 1, 0, 1},
        {"a_bad_mode", Answering(Said(Verdict::BadMode, "bad"), {}, Before()), DISP_CHANGE_BADMODE,
         "the peer refused the change: bad", 1, 0, 1},
        {"lost_and_shown", Answering(Answer{}, {}, Asked()), DISP_CHANGE_SUCCESSFUL, "", 1, 0, 1},
        {"lost_and_unread", Answering(Answer{}), DISP_CHANGE_FAILED, kLate, 1, 0, 1},
        {"lost_half_made_is_set_back", Answering(Answer{}, {}, Other()), DISP_CHANGE_FAILED, kLate,
         2, 0, 1},
        {"cancelled", Answering(Said(Verdict::Cancelled)), DISP_CHANGE_FAILED, kCancelledCause, 1,
         0, 0, true},
        {"unsent", Answering(Said(Verdict::Unsent)), DISP_CHANGE_FAILED, kLate, 1, 0, 0},
        {"unsent_with_words", Answering(Said(Verdict::Unsent, "no name")), DISP_CHANGE_FAILED,
         "no name", 1, 0, 0},
        {"unshowable", Answering(Said(Verdict::Unshowable, "too large")), DISP_CHANGE_BADMODE,
         "too large", 1, 0, 0},
    };
}

class Sequence : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(Sequence, AnswersAsTheDesktopShows)
{
    const SequenceCase& c = GetParam();
    Counts counts;
    const ScriptedSteps steps{c.script, counts};
    // Passed: every wait's cause says the deadline did it.
    const Deadline deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const Tried tried = ChangeOnce<Reading>(steps, kWords, deadline, Request(1024, 768, 60));
    EXPECT_EQ(tried.outcome.code, c.code);
    EXPECT_EQ(tried.outcome.cause, c.cause);
    EXPECT_EQ(tried.changedMeanwhile, c.changedMeanwhile);
    EXPECT_EQ(counts.applies, c.applies);
    EXPECT_EQ(counts.roundTrips, c.roundTrips);
    EXPECT_EQ(counts.readings, c.readings);
    // Only a lost answer leaves it open who holds the desktop now.
    if (counts.readings > 0) {
        EXPECT_EQ(counts.answered, c.script.answer.verdict != Verdict::Lost);
    }
    if (counts.applies == 2) {
        // The second is the earlier desktop sent back.
        EXPECT_EQ(counts.last.outputs[0].mode.width, 1280U);
        EXPECT_EQ(counts.last.outputs[2].x, 1280);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Sequence, testing::ValuesIn(SequenceRows()), RowName());

// The trace says a setting back only where one is sent.
TEST(Sequence, TheTraceSaysASettingBackOnlyWhereOneIsSent)
{
    const Answer yes = Said(Verdict::Applied);
    const struct {
        Script script;
        bool setBack;
    } cases[] = {{Answering(yes, {Asked(), Asked()}), false}, {Answering(yes, {}, Other()), true}};
    for (const auto& c : cases) {
        Counts counts;
        const ScriptedSteps steps{c.script, counts};
        const auto trace = std::make_unique<TraceText>();
        const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ChangeOnce<Reading>(steps, kWords, deadline, Request(1024, 768, 60), trace.get());
        const std::string text(trace->text, trace->length);
        EXPECT_EQ(text.find("the earlier configuration is sent back") != std::string::npos,
                  c.setBack);
        EXPECT_EQ(counts.applies, c.setBack ? 2 : 1);
    }
}

TEST(Sequence, TheModeShownSendsNothing)
{
    Counts counts;
    const Script script = Answering(Answer{});
    const ScriptedSteps steps{script, counts};
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const Tried tried = ChangeOnce<Reading>(steps, kWords, deadline, Request(1280, 1024, 60));
    EXPECT_EQ(tried.outcome.code, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(counts.applies, 0);
}

} // namespace
