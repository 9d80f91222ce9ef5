// GNOME's state into the desktop core's description, and the plan back out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/desktop/after_loss.h"
#include "platform/desktop/plan.h"
#include "platform/gnome/gnome_desktop.h"
#include "tests/support/request.h"

namespace
{

GnomeMode Mode(const char* id, std::int32_t width, std::int32_t height, double hertz,
               bool current = false)
{
    GnomeMode mode;
    mode.id = id;
    mode.width = width;
    mode.height = height;
    mode.hertz = hertz;
    mode.scales = {1.0};
    mode.current = current;
    return mode;
}

GnomeMonitor Monitor(const char* connector, std::vector<GnomeMode> modes)
{
    GnomeMonitor monitor;
    monitor.connector = connector;
    monitor.modes = std::move(modes);
    return monitor;
}

GnomeLogicalMonitor Logical(std::int32_t x, std::int32_t y, bool primary,
                            std::vector<std::string> connectors)
{
    GnomeLogicalMonitor logical;
    logical.x = x;
    logical.y = y;
    logical.primary = primary;
    logical.connectors = std::move(connectors);
    return logical;
}

// A laptop mirrored on a projector, turned and flipped; right of it the
// primary monitor; a third monitor switched off.
GnomeState Office()
{
    GnomeState state;
    state.serial = 7;
    state.monitors = {
        Monitor("eDP-1", {Mode("1920x1080@59.940", 1920, 1080, 59.939998626708984, true),
                          Mode("1024x768@60.000", 1024, 768, 60.0)}),
        Monitor("HDMI-1", {Mode("1024x768@60.004", 1024, 768, 60.004, false),
                           Mode("1920x1080@60.000", 1920, 1080, 60.0, true)}),
        Monitor("DP-1", {Mode("2560x1440@59.951", 2560, 1440, 59.951, true),
                         Mode("1280x720@60.000", 1280, 720, 60.0)}),
        Monitor("DP-2", {Mode("800x600@60.000", 800, 600, 60.0, true)}),
    };
    state.monitors[1].settings.underscanning = true;
    state.logicalMonitors = {Logical(0, 0, false, {"eDP-1", "HDMI-1"}),
                             Logical(1080, 0, true, {"DP-1"})};
    state.logicalMonitors[0].transform = 5;
    state.layoutMode = GnomePhysicalLayout;
    return state;
}

TEST(ToDesktop, OneOutputPerMonitorShown)
{
    Desktop desktop;
    std::vector<GnomePlace> places;
    ASSERT_TRUE(ToDesktop(Office(), &desktop, &places));
    ASSERT_EQ(desktop.outputs.size(), 3U) << "DP-2 is off";
    EXPECT_FALSE(desktop.scaledLayout);
    const char* names[] = {"eDP-1", "HDMI-1", "DP-1"};
    const std::size_t monitors[] = {0, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(desktop.outputs[i].name, names[i]);
        EXPECT_EQ(places[i].monitor, monitors[i]);
        EXPECT_EQ(places[i].logical, i / 2);
    }
    EXPECT_EQ(desktop.outputs[1].x, 0) << "a mirror shares the logical monitor's place";
    EXPECT_EQ(desktop.outputs[1].quarterTurns, 1) << "flipped, then a quarter turn";
    EXPECT_EQ(desktop.outputs[1].current, std::size_t{1});
    EXPECT_TRUE(desktop.outputs[2].primary);
    EXPECT_FALSE(desktop.outputs[0].primary);
    EXPECT_EQ(desktop.outputs[0].modes[0].millihertz, 59940U);
    EXPECT_EQ(desktop.outputs[2].modes[0].millihertz, 59951U);

    GnomeState logical = Office();
    logical.layoutMode = GnomeLogicalLayout;
    ASSERT_TRUE(ToDesktop(logical, &desktop, &places));
    EXPECT_TRUE(desktop.scaledLayout);
    // A state read without the property keeps the record's own: logical.
    GnomeState unsaid = Office();
    unsaid.layoutMode = GnomeState{}.layoutMode;
    ASSERT_TRUE(ToDesktop(unsaid, &desktop, &places));
    EXPECT_TRUE(desktop.scaledLayout);
}

// Mutter's rate is any double: one that is no rate reads as none (0), one
// past 32 bits of millihertz as the most; the rest to the nearest
// millihertz, half up (1/16 Hz is 62.5 exactly).
TEST(ToDesktop, ARateOfNoSenseReadsAsNone)
{
    const struct {
        double hertz;
        std::uint32_t millihertz;
    } rows[] = {{0.0, 0},         {-60.0, 0},  {std::nan(""), 0}, {1e300, UINT32_MAX},
                {59.9995, 60000}, {0.0004, 0}, {0.0625, 63},      {1.0, 1000}};
    for (const auto& row : rows) {
        GnomeState state = Office();
        state.monitors[0].modes[1].hertz = row.hertz;
        Desktop desktop;
        std::vector<GnomePlace> places;
        ASSERT_TRUE(ToDesktop(state, &desktop, &places));
        EXPECT_EQ(desktop.outputs[0].modes[1].millihertz, row.millihertz) << row.hertz;
    }
}

// What mutter marks of a mode, and only that, is carried: what Judge compares
// and the trace names.
TEST(ToDesktop, AModeIsInterlacedOrPreferredOnlyWhereMutterSaysSo)
{
    GnomeState state = Office();
    state.monitors[0].modes[1].interlaced = true;
    state.monitors[2].modes[0].preferred = true;
    Desktop desktop;
    std::vector<GnomePlace> places;
    ASSERT_TRUE(ToDesktop(state, &desktop, &places));
    for (std::size_t o = 0; o < desktop.outputs.size(); ++o) {
        for (std::size_t m = 0; m < desktop.outputs[o].modes.size(); ++m) {
            const DesktopMode& mode = desktop.outputs[o].modes[m];
            EXPECT_EQ(mode.interlaced, o == 0 && m == 1) << o << " " << m;
            EXPECT_EQ(mode.preferred, o == 2 && m == 0) << o << " " << m;
        }
    }
}

TEST(ToDesktop, RefusesAStateItCannotName)
{
    GnomeState unknown = Office();
    unknown.logicalMonitors[1].connectors = {"DP-9"};
    GnomeState dark = Office();
    dark.monitors[2].modes[0].current = false;
    Desktop desktop;
    std::vector<GnomePlace> places;
    EXPECT_FALSE(ToDesktop(unknown, &desktop, &places)) << "a monitor not described";
    EXPECT_FALSE(ToDesktop(dark, &desktop, &places)) << "a monitor shown without a mode";
}

// The office read, and its plan for 1280x720 at 60 Hz on DP-1.
DesktopPlan OfficePlan(std::vector<GnomePlace>* places)
{
    Desktop desktop;
    EXPECT_TRUE(ToDesktop(Office(), &desktop, places));
    return PlanDisplayChange(desktop, Request(1280, 720, 60));
}

TEST(ConfigOfPlan, EveryLogicalMonitorWithThePlannedModesAndPlaces)
{
    const GnomeState state = Office();
    std::vector<GnomePlace> places;
    const DesktopPlan plan = OfficePlan(&places);
    ASSERT_EQ(plan.result, DISP_CHANGE_SUCCESSFUL);
    std::vector<GnomeLogicalConfig> config;
    ASSERT_TRUE(ConfigOfPlan(state, places, plan, &config));
    ASSERT_EQ(config.size(), 2U);
    EXPECT_EQ(config[0].x, 0);
    EXPECT_EQ(config[0].transform, 5U);
    EXPECT_FALSE(config[0].primary);
    ASSERT_EQ(config[0].monitors.size(), 2U);
    EXPECT_EQ(config[0].monitors[0].modeId, "1920x1080@59.940");
    EXPECT_FALSE(config[0].monitors[0].settings.underscanning);
    EXPECT_EQ(config[0].monitors[1].connector, "HDMI-1");
    EXPECT_EQ(config[0].monitors[1].modeId, "1920x1080@60.000");
    EXPECT_TRUE(config[0].monitors[1].settings.underscanning) << "kept where it was on";
    EXPECT_EQ(config[1].x, 1080);
    EXPECT_TRUE(config[1].primary);
    ASSERT_EQ(config[1].monitors.size(), 1U);
    EXPECT_EQ(config[1].monitors[0].modeId, "1280x720@60.000");
}

// Mutter takes only modes it lists: a plan of a mode made to measure, or of
// an index past the monitor's list, makes no configuration.
TEST(ConfigOfPlan, RefusesAModeTheMonitorDoesNotList)
{
    const GnomeState state = Office();
    std::vector<GnomePlace> places;
    const DesktopPlan good = OfficePlan(&places);
    ASSERT_EQ(good.result, DISP_CHANGE_SUCCESSFUL);
    for (const std::optional<std::size_t> index :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{2}}) {
        DesktopPlan plan = good;
        plan.outputs[2].modeIndex = index;
        std::vector<GnomeLogicalConfig> config;
        EXPECT_FALSE(ConfigOfPlan(state, places, plan, &config)) << index.value_or(99);
    }
}

// Read back after a lost answer, what mutter shows against what was asked,
// through the one judgement every back end shares.
TEST(Judge, WhatMutterShowsAgainstWhatWasAsked)
{
    const GnomeState before = Office();
    Desktop earlier;
    std::vector<GnomePlace> places;
    ASSERT_TRUE(ToDesktop(before, &earlier, &places));
    const DesktopPlan plan = PlanDisplayChange(earlier, Request(1280, 720, 60));
    ASSERT_TRUE(CallsForChange(plan));
    // Asked where it reads, else none.
    const auto judged = [&](const GnomeState& shown) -> std::optional<Look> {
        Desktop now;
        std::vector<GnomePlace> nowPlaces;
        if (!ToDesktop(shown, &now, &nowPlaces))
            return std::nullopt;
        return Judge(now, earlier, plan, Verdict::Lost);
    };
    GnomeState after = before;
    after.monitors[2].modes[0].current = false;
    after.monitors[2].modes[1].current = true;
    EXPECT_EQ(judged(after), Look::Asked);
    EXPECT_EQ(judged(before), Look::Before);

    struct Case {
        const char* name;
        void (*change)(GnomeState*);
        bool asked;
    };
    const Case cases[] = {
        {"logical monitors listed in another order",
         [](GnomeState* s) { std::swap(s->logicalMonitors[0], s->logicalMonitors[1]); }, true},
        {"a mirror's monitors listed in another order",
         [](GnomeState* s) {
             std::swap(s->logicalMonitors[0].connectors[0], s->logicalMonitors[0].connectors[1]);
         },
         true},
        {"a setting besides the mode",
         [](GnomeState* s) { s->monitors[1].settings.underscanning = false; }, true},
        // The command neither changes the primary nor sets it back.
        {"another primary",
         [](GnomeState* s) {
             s->logicalMonitors[0].primary = true;
             s->logicalMonitors[1].primary = false;
         },
         true},
        {"the mirror in another mode",
         [](GnomeState* s) {
             s->monitors[1].modes[0].current = true;
             s->monitors[1].modes[1].current = false;
         },
         false},
        {"a monitor shown without a mode",
         [](GnomeState* s) { s->monitors[1].modes[1].current = false; }, false},
        {"moved", [](GnomeState* s) { s->logicalMonitors[1].y = 1; }, false},
        {"scaled", [](GnomeState* s) { s->logicalMonitors[1].scale = 2; }, false},
        // Office's 5 is flipped, then turned once; the command never flips.
        {"the same turn unflipped", [](GnomeState* s) { s->logicalMonitors[0].transform = 1; },
         true},
        {"turned", [](GnomeState* s) { s->logicalMonitors[0].transform = 4; }, false},
        {"a monitor switched on",
         [](GnomeState* s) { s->logicalMonitors.push_back(Logical(3640, 0, false, {"DP-2"})); },
         false},
        {"a mirror's monitor switched off",
         [](GnomeState* s) { s->logicalMonitors[0].connectors.pop_back(); }, false},
    };
    for (const Case& c : cases) {
        GnomeState shown = after;
        c.change(&shown);
        EXPECT_EQ(judged(shown) == Look::Asked, c.asked) << c.name;
    }
}

// sd-bus can't authenticate over TCP: any entry of the address that is
// TCP's, and only such an entry, says so.
TEST(NamesTcpBus, AnyEntryOverTcp)
{
    const struct {
        const char* address; // null: unset
        bool tcp;
    } rows[] = {
        {nullptr, false},
        {"", false},
        {"unix:path=/run/user/0/bus", false},
        {"tcp:host=localhost,port=1", true},
        {"unix:path=/nonexistent;tcp:host=never.invalid,port=1", true},
        {"unix:path=/tmp/tcp:bus;unix:abstract=tcp:", false},
        {"unix:path=/nonexistent;", false},
        {"tcpx:host=localhost", false}, // a transport of another name
    };
    const char* const name = "DBUS_SESSION_BUS_ADDRESS";
    const char* kept = std::getenv(name);
    const std::string before = kept != nullptr ? kept : "";
    for (const auto& row : rows) {
        if (row.address != nullptr)
            setenv(name, row.address, 1);
        else
            unsetenv(name);
        EXPECT_EQ(NamesTcpBus(), row.tcp) << (row.address != nullptr ? row.address : "unset");
    }
    if (kept != nullptr)
        setenv(name, before.c_str(), 1);
    else
        unsetenv(name);
}

int PidfdOf(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Two pidfds of this process, and one of its parent: compared by what the
// kernel says they name, not by the pids beside them.
TEST(SameProcess, ByPidfdWhereBothHaveOne)
{
    const int self = PidfdOf(getpid());
    const int again = PidfdOf(getpid());
    const int parent = PidfdOf(getppid());
    if (self < 0 || again < 0 || parent < 0)
        GTEST_SKIP() << "no pidfd_open in this kernel";
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    struct Case {
        const char* name;
        PeerProcess a;
        PeerProcess b;
        bool same;
    };
    const Case cases[] = {
        {"two pidfds of one process", {pid, self}, {0, again}, true},
        {"pidfds of two processes, the pids alike", {pid, self}, {pid, parent}, false},
        {"one pidfd only: the pids", {pid, self}, {pid, -1}, true},
        {"no pidfd, other pids", {pid, -1}, {pid + 1, -1}, false},
        {"no pid known", {0, -1}, {0, -1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameProcess(c.a, c.b), c.same) << c.name;
    close(self);
    close(again);
    close(parent);
}

// Two descriptors of one ordinary file share its inode as pidfs's pidfds do:
// outside pidfs only the pids tell.
TEST(SameProcess, OrdinaryFilesByPid)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int one = fileno(file);
    const int other = dup(one);
    ASSERT_GE(other, 0);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    EXPECT_FALSE(SameProcess({pid, one}, {pid + 1, other}));
    EXPECT_TRUE(SameProcess({pid, one}, {pid, other}));
    close(other);
    std::fclose(file);
}

} // namespace
