// Which mode and depth the request asks for, and the mode each output of the
// target's group takes: tables of small desktops, each row a test of its own
// (--gtest_filter='*/row_name' runs one).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/mode.h"
#include "platform/desktop/plan.h"
#include "tests/desktop/rows.h"

namespace
{

// One question to ChooseMode and its answer. The rates in modes are in millihertz, while frequency
// is in whole hertz as a request carries it, so a row is also a check on rounding: 59940 answers
// 60.
struct ModeCase {
    const char* name;
    std::vector<DesktopMode> modes;
    // Index of the mode the output shows, which wins some ties. None in the rows where no mode is
    // shown, so that the order of the list or the nearness of the rate decides alone.
    std::optional<std::size_t> current;
    std::uint32_t width;
    std::uint32_t height;
    // 0 and 1 name no rate: they ask for the preferred mode of that size, or its fastest where
    // none is preferred.
    std::uint32_t frequency;
    // Index into modes, none where the request must be refused. Adding a mode to the front of a
    // row's list shifts this and current with it.
    std::optional<std::size_t> expected;
};

// Shown by its name, not as the row's bytes.
void PrintTo(const ModeCase& row, std::ostream* out)
{
    *out << row.name;
}

// The rules the rows pin down: the size must match exactly and the rate once rounded; a
// progressive mode goes before an interlaced one, and a known rate before an unknown one; the mode
// shown then beats a nearer rate, a nearer rate beats a farther one, and what still ties falls to
// the first listed. A row changes one of these at a time, so a failing name tells which rule
// broke.
std::vector<ModeCase> ModeRows()
{
    // Asked for 60, 59600 and 60200 both round to it, and lie 400 and 200 millihertz off: the
    // second wins. 59600 and 60400 are both 400 off, so the first listed wins. With 59900 on show,
    // an exact 60000 beside it loses, as switching would gain nothing at the rounded rate.
    return {
        {"exact_rate", MonitorModes(), 0, 1024, 768, 75, 2},
        {"rate_59_94_answers_60", MonitorModes(), 0, 640, 480, 60, 4},
        {"no_such_size", MonitorModes(), 0, 1234, 567, 60, std::nullopt},
        {"no_such_rate", MonitorModes(), 0, 1024, 768, 61, std::nullopt},
        {"rate_0_takes_the_preferred_mode",
         {Mode(800, 600, 75000), Mode(800, 600, 60000, true)},
         0,
         800,
         600,
         0,
         1},
        {"rate_1_takes_the_preferred_mode_though_not_the_fastest",
         {Mode(800, 600, 60000, true), Mode(800, 600, 85000)},
         1,
         800,
         600,
         1,
         0},
        {"rate_1_without_a_preferred_mode_takes_the_fastest",
         {Mode(800, 600, 60000), Mode(800, 600, 85000), Mode(800, 600, 75000)},
         std::nullopt,
         800,
         600,
         1,
         1},
        {"both_round_to_60_the_nearer",
         {Mode(1000, 700, 59600), Mode(1000, 700, 60200)},
         std::nullopt,
         1000,
         700,
         60,
         1},
        {"equally_near_the_outputs_order",
         {Mode(1000, 700, 59600), Mode(1000, 700, 60400)},
         std::nullopt,
         1000,
         700,
         60,
         0},
        {"progressive_before_an_exact_interlaced",
         {Mode(1008, 700, 60000, false, true), Mode(1008, 700, 59600)},
         std::nullopt,
         1008,
         700,
         60,
         1},
        {"interlaced_when_nothing_else",
         {Mode(1016, 700, 60000, false, true)},
         std::nullopt,
         1016,
         700,
         60,
         0},
        {"rate_1_twins_the_first_listed",
         {Mode(800, 600, 60000), Mode(800, 600, 60000)},
         std::nullopt,
         800,
         600,
         1,
         0},
        {"unknown_rate_answers_any_rate", {Mode(1024, 768, 0)}, std::nullopt, 1024, 768, 75, 0},
        {"known_rate_before_unknown",
         {Mode(1024, 768, 0), Mode(1024, 768, 75000)},
         std::nullopt,
         1024,
         768,
         75,
         1},
        {"known_rate_listed_before_unknown",
         {Mode(1024, 768, 75000), Mode(1024, 768, 0)},
         std::nullopt,
         1024,
         768,
         75,
         0},
        {"shown_mode_wins_a_tie_with_its_twin",
         {Mode(1024, 768, 60004), Mode(1024, 768, 60004)},
         1,
         1024,
         768,
         60,
         1},
        {"shown_mode_wins_at_the_same_rounded_rate",
         {Mode(1024, 768, 60000), Mode(1024, 768, 59900)},
         1,
         1024,
         768,
         60,
         1},
        {"shown_unknown_rate_stays", {Mode(1024, 768, 0)}, 0, 1024, 768, 60, 0},
        {"shown_mode_loses_to_the_preferred_one_for_rate_1",
         {Mode(800, 600, 60000, true), Mode(800, 600, 75000)},
         1,
         800,
         600,
         1,
         0},
        {"shown_interlaced_loses_to_progressive",
         {Mode(1024, 768, 60000), Mode(1024, 768, 60000, false, true)},
         1,
         1024,
         768,
         60,
         0},
        // Half a hertz rounds up: 59.500 Hz is 60, 59.499 Hz is 59.
        {"half_a_hertz_rounds_up",
         {Mode(1000, 700, 59499), Mode(1000, 700, 59500)},
         std::nullopt,
         1000,
         700,
         60,
         1},
        {"just_under_half_a_hertz_rounds_down",
         {Mode(1000, 700, 59499), Mode(1000, 700, 59500)},
         std::nullopt,
         1000,
         700,
         59,
         0},
        {"rate_60_exact_after_59_94",
         {Mode(640, 480, 59940), Mode(640, 480, 60000)},
         std::nullopt,
         640,
         480,
         60,
         1},
        {"stand_in_without_a_size_matches_nothing",
         {Mode(0, 0, 0)},
         0,
         1024,
         768,
         60,
         std::nullopt},
    };
}

// Empty, but needed: GoogleTest ties a table to a suite by its class, so each row type has one of
// its own.
class ModeChoice : public testing::TestWithParam<ModeCase>
{
};

// Calls ChooseMode directly, without a plan around it, so that a failure here is one of choosing
// and not of layout, depth or mirrors.
TEST_P(ModeChoice, FollowsTheRateAndKindRules)
{
    const ModeCase& c = GetParam();
    const DesktopOutput output = Output("A", 0, 0, c.modes, c.current);
    EXPECT_EQ(ChooseMode(output, c.width, c.height, c.frequency), c.expected);
}

// The row names become part of the test names, so within a table they must be unique and hold
// nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ModeChoice, testing::ValuesIn(ModeRows()), RowName());

// A request and the code it is answered with. The words that go with a refusal are left to
// OfferCase.
struct RequestCase {
    const char* name;
    DEVMODEA request;
    // Bits per pixel of the screen, the upper bound for the depth a request may name.
    std::uint32_t screenBits;
    LONG expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stand in the
// same namespace as the row's type.
void PrintTo(const RequestCase& row, std::ostream* out)
{
    *out << row.name;
}

// A depth passes two checks: it must be 8, 16, 24 or 32, and no more than the screen's own. So 24
// passes on a 24-bit screen and 32 doesn't, while 15 fails even on a 32-bit one, though it is
// smaller. 0xFFFFFFFF is what a caller's -1 becomes in these unsigned fields; it must be refused
// like another unknown value and not wrap into something small.
std::vector<RequestCase> RequestRows()
{
    return {
        {"depth_8_on_a_32_bit_screen", Request(1024, 768, 8), 32, DISP_CHANGE_SUCCESSFUL},
        {"depth_16", Request(1024, 768, 16), 32, DISP_CHANGE_SUCCESSFUL},
        {"depth_24", Request(1024, 768, 24), 32, DISP_CHANGE_SUCCESSFUL},
        {"depth_32", Request(1024, 768, 32), 32, DISP_CHANGE_SUCCESSFUL},
        {"depth_24_on_a_24_bit_screen", Request(1024, 768, 24), 24, DISP_CHANGE_SUCCESSFUL},
        {"depth_32_on_a_24_bit_screen", Request(1024, 768, 32), 24, DISP_CHANGE_BADMODE},
        {"depth_16_on_a_16_bit_screen", Request(1024, 768, 16), 16, DISP_CHANGE_SUCCESSFUL},
        {"depth_15", Request(1024, 768, 15), 32, DISP_CHANGE_BADMODE},
        {"depth_48", Request(1024, 768, 48), 32, DISP_CHANGE_BADMODE},
        {"depth_minus_1", Request(1024, 768, 0xFFFFFFFF), 32, DISP_CHANGE_BADMODE},
        {"no_such_size", Request(1234, 567), 32, DISP_CHANGE_BADMODE},
        {"width_minus_1", Request(0xFFFFFFFF, 768), 32, DISP_CHANGE_BADMODE},
        {"no_such_rate", Request(1024, 768, 32, 61), 32, DISP_CHANGE_BADMODE},
    };
}

class Requests : public testing::TestWithParam<RequestCase>
{
};

// Goes through the whole plan, since the depth is judged there and not in ChooseMode.
TEST_P(Requests, RefusesWhatCannotBeShown)
{
    const RequestCase& c = GetParam();
    Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
    // Has to be set before planning: the plan reads the screen's depth from the desktop, not from
    // the request.
    desktop.bitsPerPixel = c.screenBits;
    EXPECT_EQ(PlanDisplayChange(desktop, c.request).result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Requests, testing::ValuesIn(RequestRows()), RowName());

// What a refusal says the target offers instead, byte for byte.
struct OfferCase {
    const char* name;
    std::vector<DesktopMode> modes; // of the target, "DP-1", showing the first
    DEVMODEA request;
    // The full text, compared as it is: a changed comma or space in the message fails the row.
    std::string cause;
};

void PrintTo(const OfferCase& row, std::ostream* out)
{
    *out << row.name;
}

// How the nearest size is found: the smallest difference in area, then in width, then the first
// listed. Its rates follow in the output's order, rounded, each named once, with unknown ones left
// out. The two depth rows ask for a size and rate the monitor has, so that the depth alone can be
// the cause.
std::vector<OfferCase> OfferRows()
{
    // For 1024x700, 716800 pixels, 1000x720 is 3200 pixels off and 1024x768 is 69632 off, so area
    // wins over an equal width. For 1000x1000, 1250x800 and 800x1250 have the very same area, and
    // widths 250 and 200 off: the second wins. 1100x1000 and 900x1000 are 100000 pixels and 100
    // columns off alike, so the first stays. In the row past 32 bits the area asked for is just
    // under 2 to the 64th, which a signed 64-bit product couldn't hold.
    return {
        {"nearest_size_and_its_rates_in_the_outputs_order",
         {Mode(1920, 1080, 60000), Mode(1280, 720, 60000), Mode(1280, 720, 50000),
          Mode(640, 480, 59940)},
         Request(1234, 567),
         "DP-1 offers no 1234x567 at 60 Hz; nearest: 1280x720 at 60, 50 Hz"},
        {"the_size_at_other_rates",
         {Mode(1920, 1080, 60000), Mode(1920, 1080, 144001), Mode(1280, 720, 75000)},
         Request(1920, 1080, 32, 75),
         "DP-1 offers 1920x1080 at 60, 144 Hz, not at 75 Hz"},
        {"area_before_width",
         {Mode(1024, 768, 60000), Mode(1000, 720, 60000)},
         Request(1024, 700),
         "DP-1 offers no 1024x700 at 60 Hz; nearest: 1000x720 at 60 Hz"},
        {"same_area_then_the_nearer_width",
         {Mode(1250, 800, 60000), Mode(800, 1250, 60000), Mode(640, 480, 60000)},
         Request(1000, 1000),
         "DP-1 offers no 1000x1000 at 60 Hz; nearest: 800x1250 at 60 Hz"},
        {"a_whole_tie_keeps_the_first_listed",
         {Mode(1100, 1000, 75000), Mode(900, 1000, 60000)},
         Request(1000, 1000),
         "DP-1 offers no 1000x1000 at 60 Hz; nearest: 1100x1000 at 75 Hz"},
        {"a_rate_once_rounded_unknown_ones_left_out",
         {Mode(640, 480, 59940), Mode(800, 600, 60317), Mode(800, 600, 0),
          Mode(800, 600, 59900, false, true), Mode(800, 600, 72188)},
         Request(801, 601),
         "DP-1 offers no 801x601 at 60 Hz; nearest: 800x600 at 60, 72 Hz"},
        {"only_unknown_rates_at_the_nearest",
         {Mode(640, 480, 0)},
         Request(801, 601),
         "DP-1 offers no 801x601 at 60 Hz; nearest: 640x480"},
        {"a_size_of_none_is_not_offered",
         {Mode(1280, 1024, 60000), Mode(0, 0, 0)},
         Request(1, 1),
         "DP-1 offers no 1x1 at 60 Hz; nearest: 1280x1024 at 60 Hz"},
        {"past_32_bits",
         {Mode(1280, 1024, 60000)},
         Request(0xFFFFFFFF, 0xFFFFFFFF),
         "DP-1 offers no 4294967295x4294967295 at 60 Hz; nearest: 1280x1024 at 60 Hz"},
        {"depth_never_shown", MonitorModes(), Request(1024, 768, 15),
         "15 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"},
        {"depth_30", MonitorModes(), Request(1024, 768, 30),
         "30 bits per pixel is not a depth this command shows: 8, 16, 24 or 32"},
    };
}

class Offers : public testing::TestWithParam<OfferCase>
{
};

// Compares the cause alone. The code that goes with a refusal is checked by Requests.
TEST_P(Offers, ARefusalNamesTheNearestMode)
{
    const OfferCase& c = GetParam();
    Desktop desktop = DesktopOf({Output("DP-1", 0, 0, c.modes)});
    EXPECT_EQ(PlanDisplayChange(desktop, c.request).cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(Table, Offers, testing::ValuesIn(OfferRows()), RowName());

// The cause is built up in parts, and a part that doesn't fit is left out whole, never cut in the
// middle: first rates go, one by one from the end, then the nearest size. The names below are as
// long as it takes to stand on either side of each limit, so a change to the wording of the
// message shifts all these lengths.
TEST(NoModeCause, KeepsWholeRatesWithinTheCausesSize)
{
    // 191 bytes of name leave room for the nearest size and a few of its
    // rates: 255 bytes in all, the most a cause holds.
    std::vector<DesktopMode> modes;
    // Forty rates of one size, 50 to 89 Hz, far more than fit, so that the room left decides how
    // many are named. 91 Hz, asked for below, is not among them.
    for (std::uint32_t hertz = 50; hertz < 90; ++hertz)
        modes.push_back(Mode(1280, 720, hertz * 1000));
    Desktop desktop = DesktopOf({Output("", 0, 0, modes)});
    // The name is the one part whose length the test varies; the modes stay as they are
    // throughout.
    desktop.outputs[0].name = std::string(191, 'N');
    // After the name come 28 bytes of refusal, 19 of nearest size and 17 for three rates: 191 + 64
    // = 255. A fourth rate would take 4 more, a comma, a space and two digits.
    const std::string near = PlanDisplayChange(desktop, Request(1234, 567)).cause;
    EXPECT_EQ(near, std::string(191, 'N') +
                        " offers no 1234x567 at 60 Hz; nearest: 1280x720 at 50, 51, 52 Hz");
    EXPECT_EQ(near.size(), 255U);
    // The other form of the message, for a size the output has: seven rates give 191 + 63 = 254
    // bytes, and an eighth would make 258. The ending that names the rate asked for is counted in
    // before the rates are, or it would be cut.
    const std::string rates = PlanDisplayChange(desktop, Request(1280, 720, 32, 91)).cause;
    EXPECT_EQ(rates, std::string(191, 'N') +
                         " offers 1280x720 at 50, 51, 52, 53, 54, 55, 56 Hz, not at 91 Hz");
    // Where no rate fits, the size alone, with none after it.
    desktop.outputs[0].name = std::string(200, 'N');
    // 200 + 47 = 247 bytes with the size. Even a single rate, " at 50 Hz", takes 9 and would make
    // 256, one too many.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(200, 'N') + " offers no 1234x567 at 60 Hz; nearest: 1280x720");
    // The nearest size filling the cause's 255 bytes; one byte more, and it
    // would be cut: the refusal alone.
    desktop.outputs[0].name = std::string(208, 'N');
    // 208 + 47 = 255: the size still fits to the byte.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(208, 'N') + " offers no 1234x567 at 60 Hz; nearest: 1280x720");
    desktop.outputs[0].name = std::string(209, 'N');
    // 209 + 47 = 256, so the nearest size goes and 237 bytes remain.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(209, 'N') + " offers no 1234x567 at 60 Hz");
    // No room for a size: the refusal alone.
    desktop.outputs[0].name = std::string(230, 'N');
    // The refusal is not shortened for the limit: 230 + 28 = 258 bytes, expected here in full. The
    // limit decides what may be added to it.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(230, 'N') + " offers no 1234x567 at 60 Hz");
    // The size exists here and its rates find no room, so the message falls back to the same plain
    // form as for a size not listed.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1280, 720, 32, 91)).cause,
              std::string(230, 'N') + " offers no 1280x720 at 91 Hz");
}

// The two refusals of a depth differ, and both can arise on one screen: an unknown depth is told
// which ones are known, a known one that it exceeds the screen's.
TEST(DepthCause, AKnownDepthOverTheScreensOwn)
{
    Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
    desktop.bitsPerPixel = 24;
    // 32 is a known depth, and 1024x768 at 60 Hz is listed, so the 24-bit screen is the one thing
    // against it.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768, 32)).cause,
              "32 bits per pixel can't be shown on a 24-bit screen");
    // 15 is below the screen's 24, yet still gets the message about known depths: being small
    // enough doesn't make a depth known.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768, 15)).cause,
              "15 bits per pixel is not a depth this command shows: 8, 16, 24 or 32");
}

TEST(NoModeCause, AMirrorNamesSizesAlone)
{
    // The mirror's rate follows its own best, so only its sizes are wanted.
    Desktop desktop =
        DesktopOf({Output("A", 0, 0, {Mode(1024, 768, 60000), Mode(800, 600, 60000)}),
                   Output("B", 0, 0, {Mode(1024, 768, 60000), Mode(832, 624, 75000)})});
    // A has 800x600, but B, at the same place and of the same size, must switch with it and lacks
    // it; so the refusal names B, not the target. 832x624 is 39168 pixels off 800x600, 1024x768 is
    // 306432 off.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(800, 600)).cause,
              "B offers no 800x600; nearest: 832x624 at 75 Hz");
}

// No nearest size is named by an output that takes modes made to measure (it
// refuses only a size no protocol carries), nor by one listing none but a
// stand-in of no size.
TEST(NoModeCause, NoNearestWhereNoneIsListed)
{
    // Its list has sizes that could be named, so the missing suggestion below comes from
    // customModes and not from an empty list.
    Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
    desktop.outputs[0].customModes = true;
    // 3000000000 is past 2147483647, the largest signed 32-bit value, which bounds a custom size.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(3000000000, 768)).cause,
              "A offers no 3000000000x768 at 60 Hz");
    // 0x0 is the whole list, and it may be neither chosen nor suggested.
    EXPECT_EQ(PlanDisplayChange(DesktopOf({Output("S", 0, 0, {Mode(0, 0, 0)})}), Request(1024, 768))
                  .cause,
              "S offers no 1024x768 at 60 Hz");
    // From 2 Hz on, the rate is named.
    EXPECT_EQ(PlanDisplayChange(DesktopOf({Output("S", 0, 0, {Mode(0, 0, 0)})}),
                                Request(1024, 768, 32, 2))
                  .cause,
              "S offers no 1024x768 at 2 Hz");
}

// A request's fields count only where dmFields flags them; the others are taken from the mode
// shown, and whatever stands in them is ignored. The requests below therefore carry 1 in fields
// that aren't flagged, a value that would be refused as a size or a depth if it were read.
TEST(PlanDisplayChange, FieldsNotFlaggedKeepTheCurrentValue)
{
    // Shows the third mode rather than the first, so that a plan which fell back to the first
    // listed would be noticed.
    const Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes(), 2)}); // 1024x768@75
    // The width is new and the height is the shown 768, not the 1 written here.
    DEVMODEA onlyWidth = Request(800, 1);
    onlyWidth.dmFields = DM_PELSWIDTH;
    EXPECT_EQ(PlanDisplayChange(desktop, onlyWidth).result, DISP_CHANGE_BADMODE)
        << "800x768 does not exist";
    // The size stays 1024x768 and the rate goes from 75 to 60, so the answer moves from index 2 to
    // index 1.
    DEVMODEA onlyRate = Request(1, 1, 1, 60);
    onlyRate.dmFields = DM_DISPLAYFREQUENCY;
    const DesktopPlan plan = PlanDisplayChange(desktop, onlyRate);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.outputs[0].modeIndex, std::size_t{1}) << "1024x768 at 60";
    // With no flag set, the request amounts to the mode already shown: it succeeds, and there is
    // nothing to send.
    DEVMODEA nothing = Request(1, 1, 1, 1);
    nothing.dmFields = 0;
    const DesktopPlan kept = PlanDisplayChange(desktop, nothing);
    EXPECT_EQ(kept.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(kept.changes);
}

// The target (1280x1024 among the usual modes) and a mirror of it, with a
// right neighbour: the requested rate binds the target, each mirror takes the
// size at the rate if it has it, else at its own best.
struct MirrorCase {
    const char* name;
    DesktopOutput mirror;
    DEVMODEA request;
    LONG result;
    // None in the rows that are refused, where the test reads no modes at all.
    std::optional<std::size_t> targetMode;
    std::optional<std::size_t> mirrorMode; // none: a custom mode
    // Checked beside the index because a custom mode has no index, and its rate would otherwise go
    // unseen.
    std::uint32_t mirrorMillihertz;
};

void PrintTo(const MirrorCase& row, std::ostream* out)
{
    *out << row.name;
}

// The rate is strict for the target and lenient for the mirror, but the size is strict for both. A
// mirror without the rate takes its preferred mode if that has the requested size, else its
// fastest of that size: a preferred 1280x1024 is no help when 1024x768 is asked for.
std::vector<MirrorCase> MirrorRows()
{
    // Lists 70 Hz before 60, the reverse of rising rates, so its indices differ from the target's:
    // at 60 Hz the target takes 1 and this one 2. An index carried over from the target would
    // show.
    const std::vector<DesktopMode> projector = {Mode(1280, 1024, 75025), Mode(1024, 768, 70069),
                                                Mode(1024, 768, 60004)};
    // Lists 1024x768 at 60 Hz only, so a request for 75 has to be met with a made mode: no index,
    // 75000 millihertz. Taking the listed one would be the rule for a mirror without customModes.
    DesktopOutput custom = Output("M", 0, 0, {Mode(1280, 1024, 60000), Mode(1024, 768, 60000)});
    custom.customModes = true;
    return {
        {"both_at_the_rate", Output("M", 0, 0, projector), Request(1024, 768, 32, 60),
         DISP_CHANGE_SUCCESSFUL, 1, 2, 60004},
        {"rate_1_each_its_own_fastest", Output("M", 0, 0, projector), Request(1024, 768, 32, 1),
         DISP_CHANGE_SUCCESSFUL, 2, 1, 70069},
        {"a_mirror_without_the_rate_its_preferred_mode_of_that_size",
         Output("M", 0, 0,
                {Mode(1280, 1024, 60020), Mode(1024, 768, 70069), Mode(1024, 768, 60004, true)}),
         Request(1024, 768, 32, 75), DISP_CHANGE_SUCCESSFUL, 2, 2, 60004},
        {"a_mirror_without_the_rate_nor_a_preferred_mode_of_that_size_its_fastest",
         Output("M", 0, 0,
                {Mode(1280, 1024, 60020, true), Mode(1024, 768, 60004), Mode(1024, 768, 70069),
                 Mode(1024, 768, 43000)}),
         Request(1024, 768, 32, 75), DISP_CHANGE_SUCCESSFUL, 2, 2, 70069},
        {"a_mirror_without_the_size", Output("M", 0, 0, projector), Request(640, 480),
         DISP_CHANGE_BADMODE, std::nullopt, std::nullopt, 0},
        {"the_target_without_the_rate_the_mirror_with_it", Output("M", 0, 0, projector),
         Request(1024, 768, 32, 70), DISP_CHANGE_BADMODE, std::nullopt, std::nullopt, 0},
        {"a_mirror_taking_custom_modes_the_requested_rate", custom, Request(1024, 768, 32, 75),
         DISP_CHANGE_SUCCESSFUL, 2, std::nullopt, 75000},
    };
}

class Mirrors : public testing::TestWithParam<MirrorCase>
{
};

// Checks the whole group in one plan: the target, its mirror, and the neighbour that moves because
// of them.
TEST_P(Mirrors, SwitchTogether)
{
    const MirrorCase& c = GetParam();
    // The order matters: the target first, then the mirror, then the neighbour, as the checks
    // below go by index. R stands at 1280, the right edge of both outputs before the switch.
    const Desktop desktop = DesktopOf({Output("T", 0, 0, MonitorModes()), c.mirror,
                                       Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, c.result);
    // A refused plan's outputs are not looked at; the code alone counts.
    if (c.result != DISP_CHANGE_SUCCESSFUL)
        return;
    EXPECT_EQ(plan.outputs[0].modeIndex, c.targetMode);
    EXPECT_EQ(plan.outputs[1].modeIndex, c.mirrorMode);
    // The rows that get this far all ask for 1024x768, so the width can be written here rather
    // than in the row.
    EXPECT_EQ(plan.outputs[1].mode.width, 1024U);
    EXPECT_EQ(plan.outputs[1].mode.millihertz, c.mirrorMillihertz);
    // The mirror has to stay on the target's place, or it would no longer be a mirror; the
    // neighbour goes from 1280 to 1024, the new edge of both.
    EXPECT_EQ(plan.outputs[1].x, 0);
    EXPECT_EQ(plan.outputs[2].x, 1024);
}

INSTANTIATE_TEST_SUITE_P(Table, Mirrors, testing::ValuesIn(MirrorRows()), RowName());

// A request to an output that can be given sizes and rates it doesn't list.
struct CustomModeCase {
    const char* name;
    DEVMODEA request;
    LONG result;
    // False for a refusal, and also for a success that asks for what is shown already.
    bool changes;
    // The rate the plan carries, not the one asked for: the two differ for 0 and 1. Not read in
    // the refused rows.
    std::uint32_t millihertz;
};

void PrintTo(const CustomModeCase& row, std::ostream* out)
{
    *out << row.name;
}

// Width, height and the rate in millihertz must each fit a signed 32-bit value, and neither side
// may be 0. 2147483 Hz gives 2147483000 millihertz, which fits below 2147483647; 2147484 Hz gives
// 2147484000, which doesn't. The check has to come before the multiplication wraps, so rates this
// large must not be multiplied in 32 bits unchecked.
std::vector<CustomModeCase> CustomModeRows()
{
    return {
        {"a_size_and_rate", Request(800, 600, 32, 75), DISP_CHANGE_SUCCESSFUL, true, 75000},
        // Any rate: one named, as KWin refuses a custom rate of 0.
        {"rate_1_sent_as_60_hz", Request(800, 600, 32, 1), DISP_CHANGE_SUCCESSFUL, true, 60000},
        {"rate_0_sent_as_60_hz", Request(800, 600, 32, 0), DISP_CHANGE_SUCCESSFUL, true, 60000},
        {"the_size_shown", Request(1280, 720, 32, 60), DISP_CHANGE_SUCCESSFUL, false, 60000},
        {"the_size_shown_at_another_rate", Request(1280, 720, 32, 50), DISP_CHANGE_SUCCESSFUL, true,
         50000},
        {"width_past_2_to_the_31", Request(0x80000000, 600), DISP_CHANGE_BADMODE, false, 0},
        {"height_minus_1", Request(800, 0xFFFFFFFF), DISP_CHANGE_BADMODE, false, 0},
        {"no_width", Request(0, 600), DISP_CHANGE_BADMODE, false, 0},
        {"no_height", Request(800, 0), DISP_CHANGE_BADMODE, false, 0},
        {"a_height_of_1", Request(800, 1), DISP_CHANGE_SUCCESSFUL, true, 60000},
        {"the_largest_size_that_fits", Request(0x7FFFFFFF, 0x7FFFFFFF), DISP_CHANGE_SUCCESSFUL,
         true, 60000},
        {"millihertz_past_2_to_the_31", Request(800, 600, 32, 2147484), DISP_CHANGE_BADMODE, false,
         0},
        {"the_largest_rate_that_fits", Request(800, 600, 32, 2147483), DISP_CHANGE_SUCCESSFUL, true,
         2147483000},
    };
}

class CustomModes : public testing::TestWithParam<CustomModeCase>
{
};

TEST_P(CustomModes, OutputsWithoutAModeListTakeOne)
{
    const CustomModeCase& c = GetParam();
    // Shows 1280x720 at 60 Hz, which the rows for the size shown rely on. The 0x0 entry must never
    // be what a request for no width or no height finds.
    DesktopOutput headless = Output("HEADLESS-1", 0, 0, {Mode(1280, 720, 60000), Mode(0, 0, 0)});
    headless.customModes = true;
    Desktop desktop = DesktopOf({headless});
    desktop.rule = TargetRule::TopLeft;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    EXPECT_EQ(plan.result, c.result);
    // Checked after a refusal too: a plan that failed must not claim that something is to be sent.
    EXPECT_EQ(plan.changes, c.changes);
    if (plan.result == DISP_CHANGE_SUCCESSFUL) {
        EXPECT_EQ(plan.outputs[0].mode.width, c.request.dmPelsWidth);
        EXPECT_EQ(plan.outputs[0].mode.millihertz, c.millihertz);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CustomModes, testing::ValuesIn(CustomModeRows()), RowName());

// The target (the first) and its right neighbour; the neighbour's x follows
// the target's width in the layout.
struct ScaleCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    // Whether sizes in the layout are divided by the scale. If not, the scale is still chosen, but
    // edges lie at the mode's own pixels.
    bool scaledLayout;
    DEVMODEA request;
    // The target's scale after the switch, one the new mode supports or the old one kept.
    double scale;
    // True when the mode or the scale differs by more than a hair, even if no output moves.
    bool changes;
    std::int32_t neighbourX;
};

void PrintTo(const ScaleCase& row, std::ostream* out)
{
    *out << row.name;
}

// Gives a mode the list of scales it supports. Takes and returns it by value so that it can be
// used inside the rows' braces.
DesktopMode WithScales(DesktopMode mode, std::vector<double> scales)
{
    mode.scales = std::move(scales);
    return mode;
}

// The scale nearest to the present one is taken from the new mode's list, the first listed on a
// tie. One that differs by no more than a hair counts as the present one, which is kept as it was:
// without this, a request for the mode on show would send a change for a rounding difference. The
// rows put that bound between half a millionth and five millionths.
std::vector<ScaleCase> ScaleRows()
{
    // At 1280, the target's right edge in the rows that use it: 2560 / 2, and 1440 / 1.125.
    const DesktopOutput neighbour = Output("R", 1280, 0, {Mode(800, 600, 60317)});
    DesktopOutput far = neighbour;
    // For the unscaled layout, where the target spans its full 2560 in spite of its scale of 2.
    far.x = 2560;
    // 1.125 and 1.25 are exact in binary, so the midway row is a true tie. In the last row 1280 /
    // 1.249995 is 1024.004, which still rounds to 1024: the neighbour stays, and the scale alone
    // makes the change.
    return {
        {"a_scale_the_mode_does_not_support_becomes_the_nearest",
         {Scaled(Output("T", 0, 0,
                        {WithScales(Mode(2560, 1600, 60000), {1.0, 1.5, 2.0}),
                         WithScales(Mode(800, 600, 60000), {1.0, 1.25})}),
                 2.0),
          neighbour},
         true,
         Request(800, 600),
         1.25,
         true,
         640}, // 800 / 1.25
        {"an_unscaled_layout_takes_modes_at_their_size",
         {Scaled(Output("T", 0, 0,
                        {WithScales(Mode(2560, 1600, 60000), {1.0, 2.0}),
                         WithScales(Mode(800, 600, 60000), {1.0})}),
                 2.0),
          far},
         false,
         Request(800, 600),
         1.0, // the scale still follows the mode
         true,
         800},
        // 1.125 lies as near 1 as 1.25: the first listed.
        {"a_scale_midway_between_two_takes_the_first_listed",
         {Scaled(Output("T", 0, 0,
                        {Mode(1440, 900, 60000), WithScales(Mode(800, 600, 60000), {1.0, 1.25})}),
                 1.125),
          neighbour},
         true,
         Request(800, 600),
         1.0,
         true,
         800},
        {"a_scale_listed_a_hair_apart_sends_nothing",
         {Scaled(Output("T", 0, 0, {WithScales(Mode(1280, 1024, 60000), {1.0, 1.2499999999})}),
                 1.25),
          Output("R", 1024, 0, {Mode(800, 600, 60317)})},
         true,
         Request(1280, 1024),
         1.25,
         false,
         1024},
        // Half a millionth apart is still a hair.
        {"a_scale_listed_half_a_millionth_apart_sends_nothing",
         {Scaled(Output("T", 0, 0, {WithScales(Mode(1280, 1024, 60000), {1.0, 1.2499995})}), 1.25),
          Output("R", 1024, 0, {Mode(800, 600, 60317)})},
         true,
         Request(1280, 1024),
         1.25,
         false,
         1024},
        // Five millionths apart is past a hair: the listed scale is sent.
        {"a_scale_listed_past_a_hair_is_taken",
         {Scaled(Output("T", 0, 0, {WithScales(Mode(1280, 1024, 60000), {1.0, 1.249995})}), 1.25),
          Output("R", 1024, 0, {Mode(800, 600, 60317)})},
         true,
         Request(1280, 1024),
         1.249995,
         true,
         1024},
    };
}

class Scales : public testing::TestWithParam<ScaleCase>
{
};

TEST_P(Scales, FollowTheMode)
{
    const ScaleCase& c = GetParam();
    Desktop desktop = DesktopOf(c.outputs);
    // Has to be set before planning, as it decides where the target's edge lies and so whether the
    // neighbour touches it.
    desktop.scaledLayout = c.scaledLayout;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.changes, c.changes);
    // Tolerates a few units in the last place, far less than the hair of the rows: it still tells
    // a kept 1.25 from a listed 1.2499999999.
    EXPECT_DOUBLE_EQ(plan.outputs[0].scale, c.scale);
    // The neighbour shows which size the layout used: 800 / 1.25 puts it at 640, an unscaled 800
    // at 800.
    EXPECT_EQ(plan.outputs[1].x, c.neighbourX);
}

INSTANTIATE_TEST_SUITE_P(Table, Scales, testing::ValuesIn(ScaleRows()), RowName());

} // namespace
