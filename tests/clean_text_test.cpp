#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/causes.h"

namespace
{

struct CleanCase {
    const char* name;
    std::string peer;
    std::string shown;
};

// What a terminal would act on, byte for byte, against what it is to show.
const CleanCase kCleanCases[] = {
    {"plain ASCII", "HDMI-1 [x]", "HDMI-1 [x]"},
    {"space and tilde, the ends of printable ASCII", "a b~", "a b~"},
    {"C0, ESC and DEL",
     "a\x01"
     "b\x1b[2Jc\x7f"
     "d\t",
     "a b [2Jc d "},
    {"the last C0, unit separator",
     "a\x1f"
     "b",
     "a b"},
    {"C1 in UTF-8",
     "a\xc2\x80"
     "b\xc2\x9b"
     "c\xc2\x9f"
     "d",
     "a b c d"},
    {"NBSP just past C1 kept",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"raw CSI, OSC, NEL and 0x80",
     "a\x9b"
     "1m\x9d"
     "0;x\x85"
     "b\x80",
     "a?1m?0;x?b?"},
    {"raw Latin-1", "caf\xe9", "caf?"},
    {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa5",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa5"},
    {"smallest of two, three and four bytes", "\xc2\xa0\xe0\xa0\x80\xf0\x90\x80\x80",
     "\xc2\xa0\xe0\xa0\x80\xf0\x90\x80\x80"},
    {"largest of two bytes", "\xdf\xbf", "\xdf\xbf"},
    {"largest point and U+FFFD", "\xf4\x8f\xbf\xbf\xef\xbf\xbd", "\xf4\x8f\xbf\xbf\xef\xbf\xbd"},
    {"overlong NUL, slash and ESC",
     "\xc0\x80"
     "\xe0\x80\xaf"
     "\xf0\x80\x80\x9b",
     "?????????"},
    {"overlong U+07FF, the largest of two bytes, in three", "\xe0\x9f\xbf", "???"},
    {"overlong U+FFFF, the largest of three bytes, in four", "\xf0\x8f\xbf\xbf", "????"},
    {"lead bytes no character uses",
     "\xc1\xbf"
     "\xf5\x80\x80\x80"
     "\xff\xfe",
     "????????"},
    // Each would start a point in range, were it taken for a lead of four.
    {"continuation and unused lead before three continuations",
     "\x81\x80\x80\x80"
     "\xf9\x80\x80\x80",
     "????????"},
    {"surrogates",
     "\xed\xa0\x80"
     "\xed\xbf\xbf"
     "\xed\x9f\xbf",
     "??????\xed\x9f\xbf"},
    {"the points either side of the surrogates", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
    {"cut short inside",
     "a\xe2\x82"
     "b\xf0\x9f\x96"
     "c",
     "a??b???c"},
    {"cut short at the end", "a\xe2\x82", "a??"},
    {"lone continuations",
     "\x80\xbf"
     "a",
     "??a"},
    {"lead followed by a lead", "\xc3\xc3\xa9", "?\xc3\xa9"},
    {"bidi embeddings and overrides",
     "a\xe2\x80\xaa"
     "b\xe2\x80\xae"
     "c",
     "a b c"},
    {"bidi isolates",
     "\xe2\x81\xa6"
     "x\xe2\x81\xa9",
     " x "},
    {"neighbours of the bidi controls kept", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
     "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    {"empty", "", ""},
};

TEST(CleanText, Table)
{
    for (const CleanCase& c : kCleanCases)
        EXPECT_EQ(CleanText(c.peer), c.shown) << c.name;
}

// A character cut by the view, its last byte still in the buffer after it:
// what lies past the view is not the text's.
TEST(CleanText, ReadsNothingPastItsView)
{
    const std::string bytes = "a\xe2\x82\xac";
    EXPECT_EQ(CleanText(std::string_view(bytes).substr(0, 3)), "a??");
}

TEST(CleanText, NulInTheMiddleIsASpace)
{
    EXPECT_EQ(CleanText(std::string("a\0b", 3)), "a b");
}

std::vector<std::string> TraceLines(const TraceText& trace)
{
    std::vector<std::string> lines;
    const std::string text(trace.text, trace.length);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line break>");
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// Each line prefixed, ended, within the bound, and as CleanText leaves it.
void ExpectTraceLinesSound(const TraceText& trace)
{
    EXPECT_EQ(trace.text[trace.length], '\0');
    for (const std::string& line : TraceLines(trace)) {
        EXPECT_EQ(line.rfind(kTracePrefix, 0), 0U) << line;
        EXPECT_LE(line.size(), kTraceLineSize) << line;
        ASSERT_EQ(line.back(), '\n') << line;
        const std::string body = line.substr(0, line.size() - 1);
        EXPECT_EQ(CleanText(body), body) << line;
    }
}

DesktopOutput TracedOutput(const std::string& name, std::size_t modes)
{
    DesktopOutput output;
    output.name = name;
    output.lit = true;
    for (std::size_t i = 0; i < modes; ++i) {
        DesktopMode mode;
        mode.width = 1920;
        mode.height = 1080;
        mode.millihertz = 59940;
        mode.scales = {1, 1.25, 1.5, 1.75, 2};
        output.modes.push_back(mode);
    }
    output.current = 0;
    return output;
}

// Traces the desktop as a back end's reading of it does.
void TraceRead(TraceText* trace, const Desktop& desktop, bool modes)
{
    TraceFacts facts;
    facts.step = "read";
    facts.desktop = &desktop;
    facts.modes = modes;
    Trace(trace, facts);
}

// The lines of a trace of its own after one reading of the desktop.
std::vector<std::string> ReadLines(const Desktop& desktop, bool modes)
{
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, modes);
    return TraceLines(*trace);
}

// A trace of its own of the plan for the desktop.
std::unique_ptr<TraceText> PlanTrace(const Desktop& desktop, const DesktopPlan& plan)
{
    TraceFacts facts;
    facts.step = "plan";
    facts.desktop = &desktop;
    facts.plan = &plan;
    auto trace = std::make_unique<TraceText>();
    Trace(trace.get(), facts);
    return trace;
}

TEST(Trace, AHostileNameComesOutCleanAndCut)
{
    std::string name = "\x1b]0;x\x07"
                       "A\nB\xff\xe2\x80\xae\xc2\x9b";
    for (int i = 0; i < 200; ++i)
        name += "\xc3\xa9"; // é, so a cut can fall inside a character
    Desktop desktop;
    desktop.outputs = {TracedOutput(name, 2)};
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, true);
    ExpectTraceLinesSound(*trace);
    const std::vector<std::string> lines = TraceLines(*trace);
    ASSERT_EQ(lines.size(), 4U);
    // The name's own line break, escapes and bidirectional override are
    // spaces, its stray byte '?', and it is cut at a whole character.
    const std::string head = std::string(kTracePrefix) + "read: output \"";
    ASSERT_EQ(lines[1].rfind(head, 0), 0U) << lines[1];
    const std::size_t end = lines[1].find("\": connected");
    ASSERT_NE(end, std::string::npos) << lines[1];
    const std::string shown = lines[1].substr(head.size(), end - head.size());
    EXPECT_EQ(shown.substr(0, 14), " ]0;x A B?  \xc3\xa9");
    EXPECT_LE(shown.size(), kTraceNameSize);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\xc3\xa9");
    EXPECT_FALSE(trace->cut);
}

TEST(Trace, AFullTraceSaysSoOnceAndStaysBounded)
{
    Desktop desktop;
    for (std::size_t i = 0; i < kMostOutputs; ++i)
        desktop.outputs.push_back(TracedOutput("HDMI-" + std::to_string(i), kMostModes));
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, true);
    TraceRead(trace.get(), desktop, false);
    ExpectTraceLinesSound(*trace);
    EXPECT_TRUE(trace->cut);
    EXPECT_LT(trace->length, kTraceSize);
    const std::string text(trace->text, trace->length);
    const std::string said = "kalivero trace: the trace is cut here\n";
    EXPECT_EQ(text.size() - text.rfind(said), said.size());
    EXPECT_EQ(text.find(said), text.rfind(said));
}

// The scales a trace line gives, in order.
std::vector<std::string> TracedScales(const TraceText& trace)
{
    std::vector<std::string> scales;
    for (const std::string& line : TraceLines(trace)) {
        const std::size_t at = line.find(", scale ");
        if (at != std::string::npos)
            scales.push_back(line.substr(at + 8, line.find(',', at + 8) - at - 8));
    }
    return scales;
}

// A peer's scale may be anything: below zero, past any screen's, or no
// number at all, it reads as unknown.
TEST(Trace, AScaleOutOfReasonIsUnknown)
{
    Desktop desktop;
    for (const double scale : {1.25, -1.0, 1e9, 1e300, std::nan("")}) {
        desktop.outputs.push_back(TracedOutput("A", 1));
        desktop.outputs.back().scale = scale;
    }
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, false);
    ExpectTraceLinesSound(*trace);
    EXPECT_EQ(TracedScales(*trace),
              (std::vector<std::string>{"1.25", "unknown", "unknown", "unknown", "unknown"}));
}

// To the thousandth, half up: 1.0625 is exact in binary (and a step of
// Wayland's fixed point), so only the rule decides it.
TEST(Trace, AScaleIsGivenToTheThousandthHalfUp)
{
    Desktop desktop;
    for (const double scale : {1.0625, 1.5, 2.0004, 0.0}) {
        desktop.outputs.push_back(TracedOutput("A", 1));
        desktop.outputs.back().scale = scale;
    }
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, false);
    EXPECT_EQ(TracedScales(*trace), (std::vector<std::string>{"1.063", "1.5", "2", "0"}));
}

// Wherever the bound falls in a run of three-byte characters, a cut name or
// line keeps whole characters only (a split one would not read back clean).
// Both the euro sign's continuation bytes and those of U+2261 (odd ones) are
// told apart from a lead.
TEST(Trace, ACutNeverSplitsACharacter)
{
    for (const std::string character : {"\xe2\x82\xac", "\xe2\x89\xa1"}) {
        std::string run;
        for (int i = 0; i < 150; ++i)
            run += character;
        for (const std::string lead : {"", "a", "ab"}) {
            SCOPED_TRACE("lead of " + std::to_string(lead.size()));
            Desktop desktop;
            desktop.outputs = {TracedOutput(lead + run, 1)};
            const auto trace = std::make_unique<TraceText>();
            TraceRead(trace.get(), desktop, false);
            const std::string fact = lead + run;
            TraceFacts facts;
            facts.step = "read";
            facts.fact = fact;
            Trace(trace.get(), facts);
            ExpectTraceLinesSound(*trace);
            for (const std::string& line : TraceLines(*trace))
                EXPECT_EQ(line.find('?'), std::string::npos) << line;
        }
    }
}

TEST(Trace, SaysWhereModesShowAtTheirOwnSize)
{
    for (const bool scaled : {true, false}) {
        Desktop desktop;
        desktop.outputs = {TracedOutput("A", 1)};
        desktop.scaledLayout = scaled;
        const auto trace = std::make_unique<TraceText>();
        TraceRead(trace.get(), desktop, false);
        const std::vector<std::string> lines = TraceLines(*trace);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].find(", modes at their own size in the layout") != std::string::npos,
                  !scaled)
            << lines[0];
    }
}

TEST(Trace, SaysWhichOutputTakesModesMadeToMeasure)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1), TracedOutput("B", 1)};
    desktop.outputs[1].customModes = true;
    const auto trace = std::make_unique<TraceText>();
    TraceRead(trace.get(), desktop, false);
    const std::vector<std::string> lines = TraceLines(*trace);
    ASSERT_EQ(lines.size(), 3U);
    const std::string said = ", takes modes made to measure";
    EXPECT_EQ(lines[1].find(said), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(said), std::string::npos) << lines[2];
}

// A plan's trace has a line for each output it changes, and counts the rest.
TEST(Trace, APlanNamesWhatItChangesAndCountsTheRest)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1), TracedOutput("B", 1), TracedOutput("C", 1)};
    DesktopPlan plan;
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.changes = true;
    plan.target = 0;
    plan.outputs.resize(3);
    plan.outputs[0].modeChanges = true;
    plan.outputs[0].modeIndex = 0;
    plan.outputs[0].mode = desktop.outputs[0].modes[0];
    plan.outputs[0].withTarget = true;
    plan.outputs[2].moves = true;
    plan.outputs[2].x = 1920;
    const auto trace = PlanTrace(desktop, plan);
    ExpectTraceLinesSound(*trace);
    std::vector<std::string> named;
    for (const std::string& line : TraceLines(*trace))
        if (line.find(": output \"") != std::string::npos)
            named.push_back(line.substr(line.find('"') + 1, 1));
    EXPECT_EQ(named, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(TraceLines(*trace).back(),
              std::string(kTracePrefix) + "plan: 1 other outputs as they are\n");
}

TEST(Trace, ALongLineIsCutToTheLinesBound)
{
    const auto trace = std::make_unique<TraceText>();
    TraceFacts facts;
    facts.step = "read";
    const std::string fact(300, 'x');
    facts.fact = fact;
    Trace(trace.get(), facts);
    ExpectTraceLinesSound(*trace);
    const std::string prefix = std::string(kTracePrefix) + "read: ";
    EXPECT_EQ(TraceLines(*trace),
              std::vector<std::string>{
                  prefix + std::string(kTraceLineSize - 1 - prefix.size(), 'x') + "\n"});
}

// A plan that sends nothing says so, a refused one why, and one that changes
// every output counts none as they are.
TEST(Trace, APlanSaysWhenItSendsNothingAndCountsOnlyWhatItKeeps)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1)};
    DesktopPlan plan;
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.target = 0;
    plan.outputs.resize(1);
    EXPECT_EQ(TraceLines(*PlanTrace(desktop, plan)),
              std::vector<std::string>{std::string(kTracePrefix) + "plan: nothing to change: the "
                                                                   "desktop shows it\n"});
    plan.result = DISP_CHANGE_BADMODE;
    plan.cause = "A offers no 1234x567";
    EXPECT_EQ(TraceLines(*PlanTrace(desktop, plan)),
              std::vector<std::string>{std::string(kTracePrefix) +
                                       "plan: refused (code -2): A offers no 1234x567\n"});
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.changes = true;
    plan.outputs[0].moves = true;
    const std::vector<std::string> lines = TraceLines(*PlanTrace(desktop, plan));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].rfind(std::string(kTracePrefix) + "plan: output \"A\": its mode kept", 0),
              0U)
        << lines[1];
}

// Near its end the trace still takes a short line that fits with the line
// saying it was cut, to the last byte, though one as long as the bound would
// not fit; a byte less, and the trace is cut.
TEST(Trace, NearItsEndAShortLineFitsToTheByte)
{
    const std::string line = std::string(kTracePrefix) + "s: x\n";
    const std::string cut = "kalivero trace: the trace is cut here\n";
    const std::size_t fits = line.size() + cut.size();
    ASSERT_LT(fits + 10, kTraceLineSize);
    for (const std::size_t room : {fits + 10, fits, fits - 1}) {
        const auto trace = std::make_unique<TraceText>();
        trace->length = kTraceSize - 1 - room;
        std::memset(trace->text, 'x', trace->length);
        trace->text[trace->length] = '\0';
        TraceFacts facts;
        facts.step = "s";
        facts.fact = "x";
        Trace(trace.get(), facts);
        EXPECT_EQ(trace->cut, room < fits) << room;
        EXPECT_EQ(std::string(trace->text + kTraceSize - 1 - room), room < fits ? cut : line)
            << room;
    }
}

// The screen's bounds are given where the desktop has them (X11's), and only
// there.
TEST(Trace, GivesTheScreensBoundsWhereThereAreAny)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1)};
    const std::string head = std::string(kTracePrefix) +
                             "read: 1 outputs, 32 bits per pixel, the target: the primary "
                             "output";
    const std::vector<std::string> unbounded = ReadLines(desktop, false);
    EXPECT_EQ(unbounded.front(), head + "\n");
    desktop.minWidth = 320;
    desktop.minHeight = 200;
    desktop.maxWidth = 8192;
    desktop.maxHeight = 4096;
    const std::vector<std::string> bounded = ReadLines(desktop, false);
    EXPECT_EQ(bounded.front(), head + ", a screen from 320x200 to 8192x4096\n");
}

// An output the back end read nothing more of than its name: connected, dark,
// at 0,0, unturned, at scale 1, showing nothing.
TEST(Trace, AnOutputReadOfItsNameAloneIsDarkAtTheOrigin)
{
    Desktop desktop;
    desktop.outputs.resize(1);
    desktop.outputs[0].name = "D";
    const std::vector<std::string> lines = ReadLines(desktop, true);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], std::string(kTracePrefix) +
                            "read: output \"D\": connected, dark, at 0,0, 0 quarter turns, scale "
                            "1, shows nothing, modes listed: 0\n");
    // Lit, it shows its mode; one that lists modes but shows none of them shows
    // nothing still.
    desktop.outputs[0] = TracedOutput("D", 1);
    const std::vector<std::string> lit = ReadLines(desktop, false);
    EXPECT_NE(lit.at(1).find(", shows mode 0: 1920x1080 at 59.940 Hz, scales 1 "
                             "1.25 1.5 1.75 2, modes listed: 1\n"),
              std::string::npos)
        << lit.at(1);
    desktop.outputs[0] = TracedOutput("D", 1);
    desktop.outputs[0].lit = false;
    desktop.outputs[0].current = std::nullopt;
    const std::vector<std::string> listing = ReadLines(desktop, false);
    EXPECT_NE(listing.at(1).find(", shows nothing, modes listed: 1\n"), std::string::npos)
        << listing.at(1);
}

// A mode's line gives its rate to the thousandth, its kind and the scales it
// takes.
TEST(Trace, AModesLineGivesItsRateAndScales)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1)};
    const std::vector<std::string> lines = ReadLines(desktop, true);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2], std::string(kTracePrefix) +
                            "read: output \"A\" mode 0: 1920x1080 at 59.940 Hz, scales 1 1.25 "
                            "1.5 1.75 2\n");
    DesktopMode& mode = desktop.outputs[0].modes[0];
    mode.millihertz = 60000;
    mode.interlaced = true;
    mode.preferred = true;
    mode.scales.clear();
    const std::vector<std::string> again = ReadLines(desktop, true);
    EXPECT_EQ(again.at(2),
              std::string(kTracePrefix) +
                  "read: output \"A\" mode 0: 1920x1080 at 60.000 Hz, interlaced, preferred\n");
    mode.millihertz = 0;
    const std::vector<std::string> unknown = ReadLines(desktop, true);
    EXPECT_EQ(unknown.at(2), std::string(kTracePrefix) +
                                 "read: output \"A\" mode 0: 1920x1080 at no rate it "
                                 "tells, interlaced, preferred\n");
}

// A rate of 0 or 1 asks for any; from 2 on, for that one.
TEST(Trace, APlansRateIsAnyBelow2Hz)
{
    Desktop desktop;
    desktop.outputs = {TracedOutput("A", 1)};
    DesktopPlan plan;
    plan.result = DISP_CHANGE_SUCCESSFUL;
    plan.changes = true;
    plan.target = 0;
    plan.screenWidth = 1920;
    plan.screenHeight = 1080;
    plan.outputs.resize(1);
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0, "at any rate"}, {1, "at any rate"}, {2, "at 2 Hz"}, {75, "at 75 Hz"}};
    for (const auto& [frequency, said] : rows) {
        plan.frequency = frequency;
        const std::vector<std::string> lines = TraceLines(*PlanTrace(desktop, plan));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::string(kTracePrefix) + "plan: the target \"A\" " + said +
                                ", a layout of 1920x1080\n")
            << frequency;
    }
}

// Blamed on the socket's owner only when that is someone else.
TEST(Causes, APermissionDeniedNamesAnotherOwner)
{
    const std::string path = "/run/user/7/wayland-0";
    const std::uint32_t same = 7;
    const std::uint32_t other = 0;
    const std::string denied = "permission denied on the Wayland socket " + path;
    EXPECT_EQ(SocketPermissionCause(path, nullptr, 7), denied + " to uid 7");
    EXPECT_EQ(SocketPermissionCause(path, &same, 7), denied + " to uid 7");
    EXPECT_EQ(SocketPermissionCause(path, &other, 7),
              denied + ", which belongs to uid 0, not to uid 7: run as the session's user");
}

// An answer that was sent back but never came whole.
TEST(Causes, AnAnswerLostOnTheWay)
{
    EXPECT_EQ(LostOnTheWayCause("the X server's answer to the change"),
              "the X server's answer to the change was lost on the way");
}

// What an output shows: its size, and its rate to the nearest hertz when it
// tells one.
TEST(Causes, WhatAnOutputShows)
{
    const struct {
        std::uint32_t width, height, millihertz;
        const char* shows;
    } rows[] = {
        {0, 0, 60000, "nothing"},
        {0, 768, 60000, "0x768"},
        {1920, 1080, 0, "1920x1080"},
        {1920, 1080, 59450, "1920x1080 at 59 Hz"},
        {1920, 1080, 59499, "1920x1080 at 59 Hz"},
        {1920, 1080, 59500, "1920x1080 at 60 Hz"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ShownCause("mutter", "took it", "DP-1", row.width, row.height, row.millihertz),
                  std::string("mutter took it, but DP-1 shows ") + row.shows)
            << row.millihertz;
}

// The outcome: success, or the refusal's code and, where there is one, cause.
TEST(Trace, AnOutcomeSaysSuccessOrTheRefusal)
{
    const struct {
        Outcome outcome;
        const char* said;
    } rows[] = {{{DISP_CHANGE_SUCCESSFUL, ""}, "judged: success\n"},
                {{DISP_CHANGE_BADMODE, "no mode"}, "judged: refused (code -2): no mode\n"},
                {{DISP_CHANGE_FAILED, ""}, "judged: refused (code -1)\n"}};
    for (const auto& row : rows) {
        TraceFacts facts;
        facts.step = "judged";
        facts.outcome = &row.outcome;
        const auto trace = std::make_unique<TraceText>();
        Trace(trace.get(), facts);
        EXPECT_EQ(TraceLines(*trace),
                  std::vector<std::string>{kTracePrefix + std::string(row.said)});
    }
}

TEST(Trace, NothingWithoutATrace)
{
    TraceFacts facts;
    facts.step = "read";
    facts.fact = "x";
    Trace(nullptr, facts); // asked for by no one: no effect, no fault
}

} // namespace
