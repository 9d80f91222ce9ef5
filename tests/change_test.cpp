// The one change sequence over a scripted back end, as a table: what it reads,
// sends and answers after each answer. Each row is a test of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/change.h"
#include "tests/desktop/before.h"

namespace
{

// The sequence over a back end that answers as a row says, and counts what
// it was asked.
struct Reading {
    Desktop desktop;
    bool atBound = false;
};

struct Script {
    // Empty when the first reading succeeds, otherwise the words of its failure.
    std::string unread;   // of the first reading
    bool atBound = false; // the first reading stopped at the bound
    // Given to every Apply, the one that sends the earlier desktop back included.
    Answer answer;
    // What arrives unasked after a yes, then after a round trip; past the end, nothing.
    std::vector<Desktop> receipt;
    std::optional<Desktop> again; // none: a new reading fails
};

Script Unreadable(std::string unread, bool atBound)
{
    return Script{std::move(unread), atBound, Answer{}, {}, std::nullopt};
}

// With the answer alone, nothing arrives unasked and the new reading fails, so a row names only
// what it needs beyond that.
Script Answering(Answer answer, std::vector<Desktop> receipt = {},
                 std::optional<Desktop> again = std::nullopt)
{
    return Script{"", false, std::move(answer), std::move(receipt), std::move(again)};
}

// Lives outside ScriptedSteps, whose methods are const, and is read by the test once the sequence
// has returned.
struct Counts {
    int applies = 0;
    int roundTrips = 0;
    int readings = 0;
    bool answered = false; // as the last new reading was told
    DesktopPlan last;
};

// Holds references only, so the script and the counts must outlive it. The const methods can still
// count, because constness doesn't reach through a reference.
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
    // Stage 0 is what came with the answer, stage 1 what came after a round trip. With {Before(),
    // Asked()} the first call shows the old desktop and the second the new one.
    bool Received(Reading* reading, bool roundTrip) const
    {
        counts.roundTrips += roundTrip ? 1 : 0;
        const std::size_t stage = roundTrip ? 1 : 0;
        // Past the end of the script the reading is left as it was.
        if (stage >= script.receipt.size())
            return false;
        reading->desktop = script.receipt[stage];
        return true;
    }
    std::string ReadAgain(Reading* reading, bool answered) const
    {
        ++counts.readings;
        // Kept so that the test can check it against the script's verdict.
        counts.answered = answered;
        if (!script.again)
            return "read again, in vain";
        reading->desktop = *script.again;
        return "";
    }
    // Gives the same default value each time, so the rows turn on the desktops alone.
    Unseen SameUnseen(const Reading& /*now*/, const Reading& /*before*/,
                      const DesktopPlan& /*plan*/) const
    {
        return Unseen{};
    }
};

// The causes expected in the table are built from these words, as in "the peer said yes, but A
// shows ...", so a change here has to be made there too.
constexpr PeerWords kWords{"the peer", "the peer's answer", "said yes"};

// One row: the script, then the outcome and the number of calls it must lead to. Two applies mean
// that the earlier desktop was sent back after the change.
struct SequenceCase {
    const char* name;
    Script script;
    LONG code;
    std::string cause;
    int applies, roundTrips, readings;
    bool changedMeanwhile = false;
};

// GoogleTest finds this by argument lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const SequenceCase& row, std::ostream* out)
{
    *out << row.name;
}

Answer Said(Verdict verdict, std::string words = "")
{
    return Answer{verdict, true, std::move(words)};
}

// A desktop that is neither the earlier one nor the one asked for: A is at its mode 2, which the
// rows expect to read as 640x480 at 60 Hz, and the third output has moved to x = 640.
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

// As before, but A tells no rate for the mode it shows.
Desktop BeforeAtNoRate()
{
    Desktop d = Before();
    // The expected cause then names the size alone, without "at 60 Hz".
    d.outputs[0].modes[*d.outputs[0].current].millihertz = 0;
    return d;
}

const std::string kLate = "the deadline passed waiting for the peer's answer";

// The numbers close each row as applies, round trips and readings. In yes_shown_after_a_round_trip
// the first receipt still shows the old desktop and the second the new one, hence 1, 1, 0. With an
// empty receipt no round trip is expected, and the sequence goes straight to a new reading: 1, 0,
// 1.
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
        {"yes_but_as_before_at_no_rate",
         Answering(yes, {BeforeAtNoRate(), BeforeAtNoRate()}, BeforeAtNoRate()), DISP_CHANGE_FAILED,
         shows + "1280x1024", 2, 1, 1},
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
        {"lost_with_words_as_before",
         Answering(Answer{Verdict::Lost, false, "it went astray"}, {}, Before()),
         DISP_CHANGE_FAILED, "it went astray", 1, 0, 1},
        {"cancelled", Answering(Said(Verdict::Cancelled)), DISP_CHANGE_FAILED, kCancelledCause, 1,
         0, 0, true},
        {"unsent", Answering(Said(Verdict::Unsent)), DISP_CHANGE_FAILED, kLate, 1, 0, 0},
        {"unsent_with_words", Answering(Said(Verdict::Unsent, "no name")), DISP_CHANGE_FAILED,
         "no name", 1, 0, 0},
        {"unshowable", Answering(Said(Verdict::Unshowable, "too large")), DISP_CHANGE_BADMODE,
         "too large", 1, 0, 0},
    };
}

// Only carries the row. Its tests are registered under Table/Sequence, apart from the plain tests
// below that use the name Sequence.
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
    // Asks for 1024x768 where the earlier desktop has A at 1280x1024, so a first reading that
    // succeeds leads to an Apply.
    const Tried tried = ChangeOnce<Reading>(steps, kWords, deadline, Request(1024, 768, 32, 60));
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
    // Each Apply overwrites the last plan, so this one is the second. Other() puts the third
    // output at 640; finding it at 1280 shows that the plan was made from the first reading and
    // not from the latest.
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
    // One script is shown as asked with its answer, the other is read again as Other() and has to
    // be undone.
    const struct {
        Script script;
        bool setBack;
    } cases[] = {{Answering(yes, {Asked(), Asked()}), false}, {Answering(yes, {}, Other()), true}};
    for (const auto& c : cases) {
        Counts counts;
        const ScriptedSteps steps{c.script, counts};
        const auto trace = std::make_unique<TraceText>();
        // Lies ahead, unlike the table's, as no wait is meant to run out here.
        const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ChangeOnce<Reading>(steps, kWords, deadline, Request(1024, 768, 32, 60), trace.get());
        const std::string text(trace->text, trace->length);
        // Comparing two truth values checks both directions: the line is there when a setting back
        // is sent and absent when none is.
        EXPECT_EQ(text.find("the earlier configuration is sent back") != std::string::npos,
                  c.setBack);
        EXPECT_EQ(counts.applies, c.setBack ? 2 : 1);
    }
}

// The first reading's trace lists each output's modes, and the plan follows;
// the readings after the answer give what it shows alone.
TEST(Sequence, TheTraceListsModesOfTheFirstReadingOnly)
{
    const Answer yes = Said(Verdict::Applied);
    // The scripts are temporaries of the loop's list, which lives until the loop ends, so the
    // reference in steps stays valid. The first reaches the reading received with the answer, the
    // second the new reading.
    for (const Script& script : {Answering(yes, {Asked()}), Answering(yes, {}, Other())}) {
        Counts counts;
        const ScriptedSteps steps{script, counts};
        const auto trace = std::make_unique<TraceText>();
        const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ChangeOnce<Reading>(steps, kWords, deadline, Request(1024, 768, 32, 60), trace.get());
        const std::string text(trace->text, trace->length);
        EXPECT_NE(text.find("\nkalivero trace: read: output \"A\" mode 0: "), std::string::npos)
            << text;
        EXPECT_NE(text.find("\nkalivero trace: plan: the target \"A\" at 60 Hz"), std::string::npos)
            << text;
        // Either heading may be absent from a given run; what mustn't appear is one followed by a
        // list of modes.
        for (const char* later : {"received with the answer: ", "read again: "})
            EXPECT_EQ(text.find(std::string(later) + "output \"A\" mode "), std::string::npos)
                << text;
    }
}

// Asks for the mode A already shows in Before(). The scripted answer is there only to fill the
// script, since success has to come without an Apply.
TEST(Sequence, TheModeShownSendsNothing)
{
    Counts counts;
    const Script script = Answering(Answer{});
    const ScriptedSteps steps{script, counts};
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const Tried tried = ChangeOnce<Reading>(steps, kWords, deadline, Request(1280, 1024, 32, 60));
    EXPECT_EQ(tried.outcome.code, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(counts.applies, 0);
}

} // namespace
