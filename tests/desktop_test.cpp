// The rules every back end shares, as tables of small desktops. Each row is a
// test of its own, named after the row: --gtest_filter='*/row_name' runs one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace
{

// Builds small desktops as plain values, hands them to ChooseMode, ChooseTarget, NonNegative and
// PlanDisplayChange, and compares the answers. Most checks are tables: a struct is one row, a
// function returns the rows, a TEST_P body runs once for each, and RowName names the test after
// the row. Modes and outputs are referred to by their index in the lists, so the order inside a
// row matters as much as its values. Tests share helpers but no state, as each builds its own
// desktop.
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
                     std::vector<DesktopMode> modes, std::optional<std::size_t> current = 0)
{
    DesktopOutput output;
    output.name = name;
    // Lit even when current is none. A row that wants a dark output has to clear this itself, as
    // Unlit does.
    output.lit = true;
    output.x = x;
    output.y = y;
    output.modes = std::move(modes);
    // An index into modes, not a mode. The default of 0 needs a list with at least one entry.
    output.current = current;
    return output;
}

// The usual monitor: 1280x1024 at 60 Hz shown, and a few smaller modes.
std::vector<DesktopMode> MonitorModes()
{
    // The tables below count on these places: 0 is the mode shown, 1 and 2 are 1024x768 at 60 and
    // 75 Hz, 3 is 800x600, 4 is 640x480, and 5 is the larger 1600x1200 that the growing layouts
    // ask for. A new mode put anywhere but at the end shifts the expected indices.
    return {Mode(1280, 1024, 60020, true), Mode(1024, 768, 60004), Mode(1024, 768, 75029),
            Mode(800, 600, 60317),         Mode(640, 480, 59940),  Mode(1600, 1200, 60000)};
}

// A request with its four fields flagged, so a frequency of 0 or 1 is a value that was asked for
// and not a field left out. Rates here are whole hertz, while modes carry millihertz.
DEVMODEA Request(std::uint32_t width, std::uint32_t height, std::uint32_t bits = 32,
                 std::uint32_t frequency = 60)
{
    DEVMODEA mode;
    // Clears the fields that aren't set below, which would otherwise hold whatever was on the
    // stack.
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    // The flags decide which values count. FieldsNotFlaggedKeepTheCurrentValue overwrites them and
    // expects the values left in the unflagged fields to be ignored.
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmDisplayFrequency = frequency;
    return mode;
}

// Each row's test is named after it.
struct RowName {
    // Works for any row type with a name member. GoogleTest wants the names within one table to be
    // unique and made of letters, digits and underscores, so the rows' names have to keep to that.
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

// One output's modes, the mode it shows, and the size and rate asked of it.
struct ModeCase {
    const char* name;
    std::vector<DesktopMode> modes;
    // None stands for an output whose shown mode isn't known, which takes away the preference for
    // the shown mode.
    std::optional<std::size_t> current;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frequency;
    // The index in modes of the mode to pick, or none when no mode answers the request.
    std::optional<std::size_t> expected;
};

// Shown by its name, not as the row's bytes.
void PrintTo(const ModeCase& row, std::ostream* out)
{
    *out << row.name;
}

// A size has to match exactly, and a rate matches once the mode's millihertz are rounded to whole
// hertz: 59940 answers 60 but not 61. Among several matches the nearer rate wins: for 60, a mode
// of 60200 is 200 off and beats one of 59600, which is 400 off. At 59600 and 60400 both are 400
// off, so the first listed is taken. A mode of rate 0 has an unknown rate and answers any request,
// but loses to a known rate that matches, wherever it is listed.
std::vector<ModeCase> ModeRows()
{
    // Other preferences come before nearness. Progressive 59600 beats interlaced 60000 for 60, and
    // the shown mode at 59900 beats its neighbour at 60000, since leaving the picture alone is as
    // good an answer. Being shown doesn't save an interlaced mode from a progressive one. Rates 0
    // and 1 mean any rate: there the preferred mode wins, even over a faster or a shown one; with
    // no preferred mode the fastest wins, and of equals the first listed.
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

// The fixture is empty; it ties the row type to the TEST_P body and the table below. The other
// tables have one each for the same reason.
class ModeChoice : public testing::TestWithParam<ModeCase>
{
};

TEST_P(ModeChoice, FollowsTheRateAndKindRules)
{
    const ModeCase& c = GetParam();
    const DesktopOutput output = Output("A", 0, 0, c.modes, c.current);
    // Calls the choice itself and not a whole plan, so the index is compared without any layout or
    // screen limit playing a part.
    EXPECT_EQ(ChooseMode(output, c.width, c.height, c.frequency), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeChoice, testing::ValuesIn(ModeRows()), RowName());

struct TargetCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    TargetRule rule;
    // The index of the output in the row's list, or none when no output can be the target.
    std::optional<std::size_t> expected;
};

void PrintTo(const TargetCase& row, std::ostream* out)
{
    *out << row.name;
}

// Takes the output by value and returns the changed copy, so a table can use the same a and b in
// many rows without one row affecting the next. Left at their defaults, connected and lit are set
// to true whatever they were before.
DesktopOutput With(DesktopOutput output, bool primary, bool connected = true, bool lit = true)
{
    output.primary = primary;
    output.connected = connected;
    output.lit = lit;
    return output;
}

// Under Primary the flagged output is the target if it is lit and connected; otherwise the first
// one that is both. Under TopLeft the flag is ignored: an output at 0,0 wins, even over one at y =
// -200. Without one, the least y decides, then the least x, then the list's order.
std::vector<TargetCase> TargetRows()
{
    const DesktopOutput a = Output("A", 0, 0, MonitorModes());
    const DesktopOutput b = Output("B", 1280, 0, MonitorModes());
    const DesktopOutput c = Output("C", 0, 1024, MonitorModes());
    // Flagged primary and connected but off, so it tests that the flag alone isn't enough.
    DesktopOutput dark = With(b, true, true, false);
    dark.current = std::nullopt;
    // Least y, then least x, worked through: C at 500,20 is furthest left but drops out on its y
    // of 20; B and D share y = 10, and D's 800 is less than B's 900, so the answer is D's index,
    // 2.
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
        {"top_left_least_y_then_least_x",
         {Output("B", 900, 10, MonitorModes()), Output("C", 500, 20, MonitorModes()),
          Output("D", 800, 10, MonitorModes())},
         TargetRule::TopLeft,
         2},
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
    // Set directly because DesktopOf would add a primary flag to rows that are about having none,
    // and can't take the empty list of nothing_at_all.
    desktop.outputs = c.outputs;
    EXPECT_EQ(ChooseTarget(desktop), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TargetChoice, testing::ValuesIn(TargetRows()), RowName());

// The first output is the primary one, unless a row marks another.
Desktop DesktopOf(std::vector<DesktopOutput> outputs)
{
    Desktop desktop;
    desktop.outputs = std::move(outputs);
    // The flag is added only when no output has one, so a row that marks its own primary keeps it.
    // The list must not be empty, since front() needs an element.
    if (std::none_of(desktop.outputs.begin(), desktop.outputs.end(),
                     [](const DesktopOutput& output) { return output.primary; }))
        desktop.outputs.front().primary = true;
    return desktop;
}

struct RequestCase {
    const char* name;
    DEVMODEA request;
    // The depth of the screen as it runs, which caps the depth a request may name.
    std::uint32_t screenBits;
    LONG expected;
};

void PrintTo(const RequestCase& row, std::ostream* out)
{
    *out << row.name;
}

// A depth has to be 8, 16, 24 or 32 and no deeper than the screen. So 16 passes on a 16-bit screen
// and 32 fails on a 24-bit one, while 15 fails on a 32-bit screen although it is shallower. The
// rows named minus_1 pass 0xFFFFFFFF, what -1 becomes in an unsigned field; it has to be refused
// as a huge number and not wrap to something that fits.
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

TEST_P(Requests, RefusesWhatCannotBeShown)
{
    const RequestCase& c = GetParam();
    Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
    // Set after DesktopOf, which leaves the depth at the type's default.
    desktop.bitsPerPixel = c.screenBits;
    EXPECT_EQ(PlanDisplayChange(desktop, c.request).result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Requests, testing::ValuesIn(RequestRows()), RowName());

// What a refusal says the target offers instead, byte for byte.
struct OfferCase {
    const char* name;
    std::vector<DesktopMode> modes; // of the target, "DP-1", showing the first
    DEVMODEA request;
    // The whole text, compared for equality: a change of wording, spacing or the order of the
    // rates fails the row.
    std::string cause;
};

void PrintTo(const OfferCase& row, std::ostream* out)
{
    *out << row.name;
}

// The nearest size is the one whose area differs least from the request's. For 1024x700, 716800
// pixels, 1000x720 is 3200 away and 1024x768 is 69632 away, so the first is named although the
// second has the very width. Equal areas go to the nearer width: for 1000x1000, 800x1250 is 200
// off and 1250x800 is 250 off. If both tie, the first listed stays.
std::vector<OfferCase> OfferRows()
{
    // Rates are rounded and named once, in the list's order: 60317 and 59900 both give 60 and
    // 72188 gives 72, so the text says 60, 72. A rate of 0 is left out, and so is the whole rate
    // part if no known rate remains. A 0x0 mode would be the nearest to 1x1 by area, so it has to
    // be skipped. The area of the largest request needs 64 bits; cut to 32 it would come out as 1.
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

TEST_P(Offers, ARefusalNamesTheNearestMode)
{
    const OfferCase& c = GetParam();
    // One output, so it is the target and the cause has to begin with its name.
    Desktop desktop = DesktopOf({Output("DP-1", 0, 0, c.modes)});
    EXPECT_EQ(PlanDisplayChange(desktop, c.request).cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(Table, Offers, testing::ValuesIn(OfferRows()), RowName());

// A peer's signed length or rate: zero and below are none (a wlroots mode
// without a refresh event is read so, "at no rate it tells").
TEST(NonNegative, NoneAtZeroAndBelow)
{
    // The least value has no positive counterpart in 32 bits, so it is the case that a conversion
    // by negation would get wrong.
    EXPECT_EQ(NonNegative(INT32_MIN), 0U);
    EXPECT_EQ(NonNegative(-1), 0U);
    EXPECT_EQ(NonNegative(0), 0U);
    EXPECT_EQ(NonNegative(1), 1U);
    EXPECT_EQ(NonNegative(INT32_MAX), 2147483647U);
}

// Follows the length of the cause as the output's name grows. The refusal without the name is 28
// bytes and the nearest size adds 19, so a name of 191 makes 238. The rates 50, 51, 52 with their
// words add 17 and reach 255 exactly; a fourth rate would need 4 more, so it is dropped whole and
// not cut in the middle.
TEST(NoModeCause, KeepsWholeRatesWithinTheCausesSize)
{
    // 191 bytes of name leave room for the nearest size and a few of its
    // rates: 255 bytes in all, the most a cause holds.
    std::vector<DesktopMode> modes;
    // Forty rates, 50 to 89, more than the text has room for. They leave out 91, which the
    // requests below use as a rate the output lacks.
    for (std::uint32_t hertz = 50; hertz < 90; ++hertz)
        modes.push_back(Mode(1280, 720, hertz * 1000));
    Desktop desktop = DesktopOf({Output("", 0, 0, modes)});
    desktop.outputs[0].name = std::string(191, 'N');
    const std::string near = PlanDisplayChange(desktop, Request(1234, 567)).cause;
    EXPECT_EQ(near, std::string(191, 'N') +
                        " offers no 1234x567 at 60 Hz; nearest: 1280x720 at 50, 51, 52 Hz");
    EXPECT_EQ(near.size(), 255U);
    // The size exists here, so the other wording is used. It ends with the rate refused, and room
    // for that ending has to be kept: seven rates make 254 bytes, and an eighth would make 258.
    const std::string rates = PlanDisplayChange(desktop, Request(1280, 720, 32, 91)).cause;
    EXPECT_EQ(rates, std::string(191, 'N') +
                         " offers 1280x720 at 50, 51, 52, 53, 54, 55, 56 Hz, not at 91 Hz");
    // Where no rate fits, the size alone, with none after it.
    desktop.outputs[0].name = std::string(200, 'N');
    // The size brings the text to 247 bytes, and even one rate would take 9 more, which makes 256.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(200, 'N') + " offers no 1234x567 at 60 Hz; nearest: 1280x720");
    // The nearest size filling the cause's 255 bytes; one byte more, and it
    // would be cut: the refusal alone.
    desktop.outputs[0].name = std::string(208, 'N');
    // 208 and 47 make 255, which still fits.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(208, 'N') + " offers no 1234x567 at 60 Hz; nearest: 1280x720");
    desktop.outputs[0].name = std::string(209, 'N');
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(209, 'N') + " offers no 1234x567 at 60 Hz");
    // No room for a size: the refusal alone.
    desktop.outputs[0].name = std::string(230, 'N');
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1234, 567)).cause,
              std::string(230, 'N') + " offers no 1234x567 at 60 Hz");
    // The output does have this size, yet with no room to list its rates the wording falls back to
    // the plain refusal, naming the size and the rate asked for.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1280, 720, 32, 91)).cause,
              std::string(230, 'N') + " offers no 1280x720 at 91 Hz");
}

// Two reasons to refuse a depth, each with its own text. 32 is a depth the command knows but is
// deeper than the screen's 24. 15 is less than 24, so the screen isn't what rules it out, and the
// text has to name the accepted depths instead.
TEST(DepthCause, AKnownDepthOverTheScreensOwn)
{
    Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes())});
    desktop.bitsPerPixel = 24;
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768, 32)).cause,
              "32 bits per pixel can't be shown on a 24-bit screen");
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768, 15)).cause,
              "15 bits per pixel is not a depth this command shows: 8, 16, 24 or 32");
}

TEST(NoModeCause, AMirrorNamesSizesAlone)
{
    // The mirror's rate follows its own best, so only its sizes are wanted.
    Desktop desktop =
        DesktopOf({Output("A", 0, 0, {Mode(1024, 768, 60000), Mode(800, 600, 60000)}),
                   Output("B", 0, 0, {Mode(1024, 768, 60000), Mode(832, 624, 75000)})});
    // B stands at the same place as A with the same size, so it is A's mirror and has to take the
    // size too. A has 800x600 and B doesn't, so the cause names B. 800x600 is 480000 pixels:
    // 832x624 is 39168 more and 1024x768 is 306432 more. The refused size comes without a rate,
    // but the size on offer still has its own.
    EXPECT_EQ(PlanDisplayChange(desktop, Request(800, 600)).cause,
              "B offers no 800x600; nearest: 832x624 at 75 Hz");
}

// A row of outputs of the usual modes, padded to kMostModes, the last one to
// lastModes: the target's neighbours all follow it.
struct BoundCase {
    const char* name;
    std::size_t outputs;
    // Applies to the last output alone; the others are filled exactly to kMostModes.
    std::size_t lastModes;
    LONG expected;
};

void PrintTo(const BoundCase& row, std::ostream* out)
{
    *out << row.name;
}

// Both limits are inclusive, so the first row sits on both at once and must pass. The other two
// each go one over a single limit, which shows that either is enough to refuse.
std::vector<BoundCase> BoundRows()
{
    return {
        {"at_the_bound", kMostOutputs, kMostModes, DISP_CHANGE_SUCCESSFUL},
        {"an_output_past_the_bound", kMostOutputs + 1, kMostModes, DISP_CHANGE_FAILED},
        {"a_mode_past_the_bound", kMostOutputs, kMostModes + 1, DISP_CHANGE_FAILED},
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
        // Each output starts where the one before ends, so the row is joined from end to end and a
        // narrower target makes the whole chain move.
        DesktopOutput output = Output("O", static_cast<std::int32_t>(i) * 1280, 0, MonitorModes());
        const std::size_t modes = i + 1 == c.outputs ? c.lastModes : kMostModes;
        // Starting from the six usual modes, each added mode has a rate of its own: 50060, 50070
        // and so on. They are 640x480, not the size requested, so they fill the list without
        // changing which mode is chosen.
        while (output.modes.size() < modes)
            output.modes.push_back(
                Mode(640, 480, 50000 + 10 * static_cast<std::uint32_t>(output.modes.size())));
        outputs.push_back(output);
    }
    const DesktopPlan plan = PlanDisplayChange(DesktopOf(outputs), Request(1024, 768));
    EXPECT_EQ(plan.result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Bounds, testing::ValuesIn(BoundRows()), RowName());

TEST(PlanDisplayChange, FailsWithoutALitOutput)
{
    DesktopOutput dark = Output("A", 0, 0, MonitorModes(), std::nullopt);
    // Output lights what it builds, so this has to be cleared; DesktopOf then makes the output
    // primary, and the plan must still fail.
    dark.lit = false;
    EXPECT_EQ(PlanDisplayChange(DesktopOf({dark}), Request(1024, 768)).result, DISP_CHANGE_FAILED);
}

TEST(PlanDisplayChange, FieldsNotFlaggedKeepTheCurrentValue)
{
    const Desktop desktop = DesktopOf({Output("A", 0, 0, MonitorModes(), 2)}); // 1024x768@75
    // The height of 1 is a decoy: with only the width flagged, the current 768 is used and the
    // request becomes 800x768.
    DEVMODEA onlyWidth = Request(800, 1);
    onlyWidth.dmFields = DM_PELSWIDTH;
    EXPECT_EQ(PlanDisplayChange(desktop, onlyWidth).result, DISP_CHANGE_BADMODE)
        << "800x768 does not exist";
    // Width, height and depth are decoys again. Taking any of them would refuse the request, since
    // no mode is 1x1 and 1 is not an accepted depth.
    DEVMODEA onlyRate = Request(1, 1, 1, 60);
    onlyRate.dmFields = DM_DISPLAYFREQUENCY;
    const DesktopPlan plan = PlanDisplayChange(desktop, onlyRate);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.outputs[0].modeIndex, std::size_t{1}) << "1024x768 at 60";
    // With no field flagged the request comes down to the mode already shown, which succeeds and
    // sends nothing.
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
    // 60 Hz matches the shown 60020 after rounding, so this counts as the same mode and not as a
    // change of rate.
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(1280, 1024, 32, 60));
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(plan.changes);
    // The screen's size is filled in even though nothing is sent: B starts at 1280 and is 1280
    // wide.
    EXPECT_EQ(plan.screenWidth, 2560U);
    EXPECT_EQ(plan.screenHeight, 1024U);
}

// Where each output stands after the target (the primary: the first, unless
// a row marks another) takes its new mode.
struct LayoutCase {
    const char* name;
    std::vector<DesktopOutput> outputs;
    DEVMODEA request;
    // One x and y for each output in the order of outputs, including those that stay and those
    // that are dark.
    std::vector<std::pair<std::int32_t, std::int32_t>> positions;
    // Measured from 0,0 to the furthest right edge of a lit output, so a gap between outputs
    // counts as screen too.
    std::uint32_t screenWidth;
    std::uint32_t screenHeight;
};

void PrintTo(const LayoutCase& row, std::ostream* out)
{
    *out << row.name;
}

// Can go either way from the size shown: at a side of 1000, one list serves both the shrinking
// rows, to 800, and the growing ones, to 1200.
std::vector<DesktopMode> Square(std::uint32_t side)
{
    return {Mode(side, side, 60000), Mode(800, 800, 60000), Mode(1200, 1200, 60000)};
}

// One quarter turn swaps width and height in the layout. A 1280x1024 target is then 1024 across,
// which is where its row puts the neighbour; after 800x600 it is 600 across and the neighbour
// follows to 600.
DesktopOutput Turned(DesktopOutput output)
{
    output.quarterTurns = 1;
    return output;
}

// Clears both, since a dark output shows no mode. Its position is kept, because the plan has to
// hand it back unchanged.
DesktopOutput Unlit(DesktopOutput output)
{
    output.lit = false;
    output.current = std::nullopt;
    return output;
}

DesktopOutput Scaled(DesktopOutput output, double scale)
{
    output.scale = scale;
    return output;
}

// What touches the target's right or bottom edge keeps touching it, and what hangs on that output
// moves by the same amount. In a_row_shrinking the target loses 256 across, so R goes from 1280 to
// 1024 and RR from 2080 to 1824, and the screen ends at 1824 + 800 = 2624. An output on the left,
// or one that touches nothing, stays where it is.
std::vector<LayoutCase> LayoutRows()
{
    // A neighbour with a single mode, so its size is fixed and a change in the layout comes from
    // the target.
    const std::vector<DesktopMode> panel = {Mode(800, 600, 60317)};
    // Laid out at a scale of 2, these are 1280x800 and 960x600, so the neighbour's place drops
    // from 1280 to 960.
    const std::vector<DesktopMode> hiDpi = {Mode(2560, 1600, 60000), Mode(1920, 1200, 60000)};
    // Following has limits. An output left beside the target's new edge slides along to meet it: R
    // at 1280,600 would lie below a target 480 high, so it goes to 640,0; at 300 down beside 768
    // it still touches and keeps its y. A move into another output stops at the point of contact:
    // B wants to go 200 right, but it is 800 wide and O begins at 1850, so it stops at 1050.
    // Positions must also fit in signed 32 bits: 2147483327 + 320 is the largest value exactly,
    // and starting one higher leaves the whole chain in place.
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
    // Holds also for the rows where no output moves, because the target's mode changes in each of
    // them.
    EXPECT_TRUE(plan.changes);
    // Stops the test on a mismatch, as the loop below indexes the plan's outputs by the row's
    // positions.
    ASSERT_EQ(plan.outputs.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        EXPECT_EQ(plan.outputs[i].x, c.positions[i].first) << "output " << i;
        EXPECT_EQ(plan.outputs[i].y, c.positions[i].second) << "output " << i;
        // The flag has to agree with the position: set when x or y differs from where the output
        // started, and clear when both are the same.
        EXPECT_EQ(plan.outputs[i].moves,
                  c.positions[i] != std::make_pair(c.outputs[i].x, c.outputs[i].y))
            << "output " << i;
    }
    EXPECT_EQ(plan.screenWidth, c.screenWidth);
    EXPECT_EQ(plan.screenHeight, c.screenHeight);
}

INSTANTIATE_TEST_SUITE_P(Table, Layouts, testing::ValuesIn(LayoutRows()), RowName());

// The target (1280x1024 among the usual modes) and a mirror of it, with a
// right neighbour: the requested rate binds the target, each mirror takes the
// size at the rate if it has it, else at its own best.
struct MirrorCase {
    const char* name;
    DesktopOutput mirror;
    DEVMODEA request;
    LONG result;
    // An index into MonitorModes. None goes with the refused rows, where it isn't compared.
    std::optional<std::size_t> targetMode;
    std::optional<std::size_t> mirrorMode; // none: a custom mode
    std::uint32_t mirrorMillihertz;
};

void PrintTo(const MirrorCase& row, std::ostream* out)
{
    *out << row.name;
}

// The target must have the requested rate; the mirror need not. At 75 Hz the target takes its
// index 2 while the mirror, lacking 75, takes its preferred mode of that size, or else its
// fastest. At 70 Hz the mirror could serve but the target can't, so the request is refused. With
// rate 1 each picks for itself: 75029 for the target and 70069 for the mirror.
std::vector<MirrorCase> MirrorRows()
{
    // At 1024x768 it lists the faster rate first, so a request for 60 has to reach index 2 and
    // can't pass by taking the first mode of the right size.
    const std::vector<DesktopMode> projector = {Mode(1280, 1024, 75025), Mode(1024, 768, 70069),
                                                Mode(1024, 768, 60004)};
    // It lists 1024x768 at 60 Hz alone. Asked for 75, it gets a custom mode of 75000 and not the
    // listed one, so its index is none.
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

TEST_P(Mirrors, SwitchTogether)
{
    const MirrorCase& c = GetParam();
    // T and the mirror both stand at 0,0 at 1280x1024, which makes them one picture. R touches the
    // right edge of both and has to follow once, to 1024.
    const Desktop desktop = DesktopOf({Output("T", 0, 0, MonitorModes()), c.mirror,
                                       Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, c.result);
    // A refused row has no chosen modes to compare.
    if (c.result != DISP_CHANGE_SUCCESSFUL)
        return;
    EXPECT_EQ(plan.outputs[0].modeIndex, c.targetMode);
    EXPECT_EQ(plan.outputs[1].modeIndex, c.mirrorMode);
    // Holds for each successful row because those rows all ask for 1024x768.
    EXPECT_EQ(plan.outputs[1].mode.width, 1024U);
    EXPECT_EQ(plan.outputs[1].mode.millihertz, c.mirrorMillihertz);
    EXPECT_EQ(plan.outputs[1].x, 0);
    EXPECT_EQ(plan.outputs[2].x, 1024);
}

INSTANTIATE_TEST_SUITE_P(Table, Mirrors, testing::ValuesIn(MirrorRows()), RowName());

TEST(PlanDisplayChange, ScreenOverTheMaximumIsRefused)
{
    Desktop desktop = DesktopOf(
        {Output("T", 0, 0, MonitorModes()), Output("R", 1280, 0, {Mode(800, 600, 60317)})});
    desktop.minWidth = 320;
    desktop.minHeight = 200;
    // Chosen between the two outcomes: 1024 + 800 = 1824 fits and 1600 + 800 = 2400 doesn't,
    // though the target's own 1600 would.
    desktop.maxWidth = 2300;
    desktop.maxHeight = 2048;
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1024, 768)).result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(PlanDisplayChange(desktop, Request(1600, 1200)).result, DISP_CHANGE_BADMODE)
        << "the grown target pushes its neighbour to 2400";
    // Takes the neighbour away, so that the screen can become small enough to meet the minimum.
    desktop.outputs.pop_back();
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
    // The exact width needed, so a comparison that refused an equal size would fail here.
    desktop.maxWidth = 1824; // 1024 and the neighbour's 800
    desktop.maxHeight = 768;
    const DesktopPlan plan = PlanDisplayChange(desktop, Request(1024, 768));
    EXPECT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.screenWidth, 1824U);
    EXPECT_EQ(plan.screenHeight, 768U);
}

struct CustomModeCase {
    const char* name;
    DEVMODEA request;
    LONG result;
    // Whether anything has to be sent. False for a refusal, and also for a success that asks for
    // what is already shown.
    bool changes;
    std::uint32_t millihertz;
};

void PrintTo(const CustomModeCase& row, std::ostream* out)
{
    *out << row.name;
}

// A width, height or rate has to fit in a signed 32-bit number, the rate in millihertz. 0x7FFFFFFF
// passes as a size and 0x80000000 doesn't. 2147483 Hz becomes 2147483000 and fits under
// 2147483647, while 2147484 Hz becomes 2147484000 and is refused. Zero is refused as a width or
// height, and 1 is enough.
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
    // The entry without size or rate is there to be passed over; no row expects it to be chosen.
    DesktopOutput headless = Output("HEADLESS-1", 0, 0, {Mode(1280, 720, 60000), Mode(0, 0, 0)});
    headless.customModes = true;
    Desktop desktop = DesktopOf({headless});
    // The only output stands at 0,0, so this rule picks it without looking at the primary flag.
    desktop.rule = TargetRule::TopLeft;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    EXPECT_EQ(plan.result, c.result);
    EXPECT_EQ(plan.changes, c.changes);
    // The outputs are read only after a success; in a refused row the expected millihertz is 0 and
    // stands for nothing.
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
    // Whether an output takes its size divided by its scale in the layout, or its mode's size as
    // it is.
    bool scaledLayout;
    DEVMODEA request;
    // The scale the target should have in the plan, which can differ from the one it started with.
    double scale;
    bool changes;
    std::int32_t neighbourX;
};

void PrintTo(const ScaleCase& row, std::ostream* out)
{
    *out << row.name;
}

// Gives a mode the list of scales it supports. The order matters, since of two equally near scales
// the first listed is taken.
DesktopMode WithScales(DesktopMode mode, std::vector<double> scales)
{
    mode.scales = std::move(scales);
    return mode;
}

// The target keeps its scale if the new mode supports it, and otherwise takes the nearest one that
// the mode lists. From 2.0 with 1.0 and 1.25 on offer that is 1.25, so an 800 wide mode covers 640
// and the neighbour moves there.
std::vector<ScaleCase> ScaleRows()
{
    const DesktopOutput neighbour = Output("R", 1280, 0, {Mode(800, 600, 60317)});
    // For the layout that ignores scale: there the target covers its full 2560, so a neighbour
    // that touches it has to start at 2560 and not at 1280.
    DesktopOutput far = neighbour;
    far.x = 2560;
    // In the last row the listed 1.2499999999 is close enough to 1.25 to count as the same scale,
    // so nothing is sent. Taken as a different one, it would turn a request for the mode already
    // shown into a change.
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
    };
}

class Scales : public testing::TestWithParam<ScaleCase>
{
};

TEST_P(Scales, FollowTheMode)
{
    const ScaleCase& c = GetParam();
    Desktop desktop = DesktopOf(c.outputs);
    desktop.scaledLayout = c.scaledLayout;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.changes, c.changes);
    // Compares to within a few units in the last place, so 1.2499999999 wouldn't pass for 1.25:
    // the plan has to keep the output's own scale there and not copy the listed one.
    EXPECT_DOUBLE_EQ(plan.outputs[0].scale, c.scale);
    EXPECT_EQ(plan.outputs[1].x, c.neighbourX);
}

INSTANTIATE_TEST_SUITE_P(Table, Scales, testing::ValuesIn(ScaleRows()), RowName());

// A scaled target (the first) with a neighbour right of it and one below, each
// where the compositor's own rounding puts the target's far edge; after the
// switch they stand at its new edges, rounded the same way.
struct RoundingCase {
    const char* name;
    LayoutRounding rounding;
    double scale;
    Extent before; // the target's layout size: the neighbours' x and y
    DEVMODEA request;
    // The target's layout size in its new mode, rounded by the same rule as before.
    Extent after;
};

void PrintTo(const RoundingCase& row, std::ostream* out)
{
    *out << row.name;
}

// The two ways of rounding differ by one unit where the fraction is a half or more: 1092.8 is 1092
// rounded down and 1093 to the nearest. That unit matters, because an output that only nearly
// touches the target counts as detached and wouldn't follow. Below a half they agree, as with
// 514.4 or 514.29, which gives 514 either way.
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
    // Smaller than the target in each of its modes, so both neighbours still lie along its edges
    // after the switch and have no need to slide.
    const std::vector<DesktopMode> small = {Mode(400, 300, 60000)};
    Desktop desktop =
        DesktopOf({Scaled(Output("T", 0, 0,
                                 {Mode(1366, 768, 60000), Mode(1152, 864, 60000),
                                  Mode(1024, 768, 60000), Mode(1440, 900, 60000)}),
                          c.scale),
                   Output("R", static_cast<std::int32_t>(c.before.width), 0, small),
                   Output("B", 0, static_cast<std::int32_t>(c.before.height), small)});
    // Has to be the rule the row's before was worked out with, or the neighbours would start a
    // unit off the target's edges.
    desktop.rounding = c.rounding;
    const DesktopPlan plan = PlanDisplayChange(desktop, c.request);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(plan.outputs[1].x, static_cast<std::int32_t>(c.after.width));
    // R may move across only and, two lines down, B may move down only: following one edge must
    // not shift an output along it.
    EXPECT_EQ(plan.outputs[1].y, 0);
    EXPECT_EQ(plan.outputs[2].x, 0);
    EXPECT_EQ(plan.outputs[2].y, static_cast<std::int32_t>(c.after.height));
    // R is 400 wide at a scale of its own and stands at the target's new right edge, so the screen
    // ends 400 past it; B, from x = 0, doesn't reach that far.
    EXPECT_EQ(plan.screenWidth, c.after.width + 400);
}

INSTANTIATE_TEST_SUITE_P(Table, Roundings, testing::ValuesIn(RoundingRows()), RowName());

} // namespace
