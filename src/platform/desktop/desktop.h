// The desktop as every back end describes it, and the rules that give the
// Windows call its meaning there. Pure code: no I/O and no protocol types, so
// X11, wlroots, GNOME and KDE decide alike and the rules are tested by tables.
#ifndef KALIVERO_PLATFORM_DESKTOP_DESKTOP_H
#define KALIVERO_PLATFORM_DESKTOP_DESKTOP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/display_settings.h"

struct DesktopMode {
    std::uint32_t width = 0; // 0 by 0: a stand-in that carries no size
    std::uint32_t height = 0;
    std::uint32_t millihertz = 0; // 0: unknown, answers any rate
    bool interlaced = false;
    bool preferred = false;
    std::vector<double> scales; // the scales it supports; empty: any
};

struct DesktopOutput {
    std::string name;
    bool connected = true;
    bool lit = false;
    bool primary = false;
    std::int32_t x = 0; // top-left, in layout coordinates
    std::int32_t y = 0;
    std::uint8_t quarterTurns = 0; // 1 and 3 turn it sideways
    double scale = 1;              // the layout shows a mode at its size / scale
    std::vector<DesktopMode> modes;
    std::optional<std::size_t> current; // index into modes; none: nothing shown
    bool customModes = false;           // takes a mode of any size instead of a listed one
};

// Far above any real desktop. A back end reads no more than this and the
// planner refuses more, so a broken or hostile server can't make the run work
// past its deadline.
constexpr std::size_t kMostOutputs = 64;
constexpr std::size_t kMostModes = 1024; // of one output

enum class TargetRule {
    Primary, // the primary output if connected and lit, else the first lit one
    TopLeft, // no primary: the output at 0,0, else the least y, then the least x
};

// How a mode's length over a fractional scale becomes whole in the layout, as
// the compositor itself computes it: else outputs that touch there are not
// seen to touch here.
enum class LayoutRounding {
    Nearest, // KWin; mutter's scales divide their modes exactly
    Down,    // wlroots truncates
};

struct Desktop {
    std::vector<DesktopOutput> outputs; // in the desktop's own order
    TargetRule rule = TargetRule::Primary;
    std::uint32_t bitsPerPixel = 32;
    // False: modes take their own size in the layout whatever the scale
    // (GNOME's physical layout mode); the scale still follows the mode.
    bool scaledLayout = true;
    LayoutRounding rounding = LayoutRounding::Nearest;
    // The screen's limits where it has them (X11); the bounding box must fit.
    std::uint32_t minWidth = 0;
    std::uint32_t minHeight = 0;
    std::uint32_t maxWidth = UINT32_MAX;
    std::uint32_t maxHeight = UINT32_MAX;
};

// What one output shows after the change.
struct OutputPlan {
    bool modeChanges = false;
    // Into the output's modes; none with modeChanges: a custom mode.
    std::optional<std::size_t> modeIndex;
    DesktopMode mode; // the mode it shows, listed or custom
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    bool moves = false;      // position or scale differ from now
    bool withTarget = false; // the target or one of its mirrors: shows the requested size
};

// A Windows result code and, for a refusal, why: one line for the user.
struct Outcome {
    LONG code = DISP_CHANGE_FAILED;
    std::string cause;
};

// One try of a change, and whether another client changed the configuration
// between its reading and its answer.
struct Tried {
    Outcome outcome;
    bool changedMeanwhile = false;
};

// Then it is read and planned again, once.
template <typename Try> Outcome TryTwice(Try once)
{
    const Tried first = once();
    return first.changedMeanwhile ? once().outcome : first.outcome;
}

// A length or rate as the protocols send it, signed: a negative one is none.
inline std::uint32_t NonNegative(std::int32_t value)
{
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

// A transform as Wayland and mutter number it: 0-3 quarter turns, 4-7 the
// same turns of the flipped output, which turn alike.
inline std::uint8_t QuarterTurnsOf(std::uint32_t transform)
{
    return static_cast<std::uint8_t>(transform % 4);
}

struct DesktopPlan {
    LONG result = DISP_CHANGE_FAILED; // DISP_CHANGE_SUCCESSFUL: apply the plan
    std::string cause;                // of a refusal
    bool changes = false;             // false: already shown, send nothing
    std::optional<std::size_t> target;
    std::uint32_t frequency = 0;     // the rate asked of the target, in hertz; 0 or 1: any
    std::vector<OutputPlan> outputs; // parallel to the desktop's outputs
    // The bounding box of the lit outputs, raised to the minimum (X11's screen).
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
};

// The output the Windows call changes, or none when none is lit.
std::optional<std::size_t> ChooseTarget(const Desktop& desktop);

// Hertz as Windows reports them: the rate rounded to the nearest whole one.
std::uint32_t RoundedHertz(const DesktopMode& mode);

// The rate of a mode made to measure where the request leaves it open.
constexpr std::uint32_t kAnyRateMillihertz = 60000;

// The output's best mode for the size and rate (0 or 1: any), or none.
std::optional<std::size_t> ChooseMode(const DesktopOutput& output, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t frequency);

// What an output offers instead of a mode it lacks. The size asked, where it
// is listed at other rates; else the nearest size listed: the least
// difference in area, then in width, then the first listed. Its rates are
// whole hertz, each once, in the output's order; unknown rates are left out.
// An output taking custom modes offers none: it refuses only what no
// protocol carries.
struct ModeOffer {
    bool sizeListed = false;
    std::uint32_t width = 0; // 0: the output lists no size
    std::uint32_t height = 0;
    std::vector<std::uint32_t> hertz;
};

ModeOffer NearestOffer(const DesktopOutput& output, std::uint32_t width, std::uint32_t height);

struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Width and height the output takes in the layout when it shows the mode.
Extent LayoutSize(const DesktopOutput& output, const DesktopMode& mode, double scale,
                  LayoutRounding rounding);

// The whole decision for one Windows call with flags 0: result code, and the
// modes, positions and screen size to apply when it is DISP_CHANGE_SUCCESSFUL.
DesktopPlan PlanDisplayChange(const Desktop& desktop, const DEVMODEA& request);

// The plan's refusal, or success where it changes nothing: what to answer
// without applying it.
Outcome OutcomeOfPlan(const DesktopPlan& plan);

// Whether the plan is to be applied: it succeeded and changes something.
inline bool CallsForChange(const DesktopPlan& plan)
{
    return plan.result == DISP_CHANGE_SUCCESSFUL && plan.changes;
}

// What became of a configuration sent.
enum class Verdict {
    Unsent,     // never sent: the deadline came first, or it could not be made
    Applied,    // the peer says so; what it shows decides
    Shown,      // applied, and the answer is itself the state (RandR's replies under a grab)
    Failed,     // the peer says it did not apply it
    BadMode,    // the peer called a mode invalid
    Unshowable, // not sent: the back end found the plan can't be shown (its words say why)
    Lost,       // sent, and no answer came by the margin: it may have been applied
    Cancelled,  // the configuration changed meanwhile: read and plan again
};

// Once a change was answered, or its answer lost, a new reading tells what it
// calls for.
enum class Look {
    Asked,  // what was asked is shown
    Before, // the desktop as it was before the change
    Undo,   // neither: the earlier configuration is to be sent again
};

// What a back end reads that the core's desktop leaves out (X11's screen size
// and panning areas): whether it is as the plan leaves it, and as before.
struct Unseen {
    bool asPlanned = true;
    bool asBefore = true;
};

// A configuration's answer, with the peer's own words where it refused.
struct Answer {
    Verdict verdict = Verdict::Lost;
    bool given = false; // set by a listener once the answer came
    std::string words;
};

// How the causes name the peer and its answers.
struct PeerWords {
    const char* who;      // "the compositor", "mutter", "the X server"
    const char* answer;   // what was awaited: "the compositor's answer to the change"
    const char* accepted; // its yes, said so: "answered succeeded"
};

// After Applied, what was asked is the request met: the target and its mirrors
// show the size, the target at a rate the request accepts, wherever the
// compositor put the rest. After a lost answer it is the whole plan: a change
// half made is no success. After Failed nothing counts as asked.
Look Judge(const Desktop& now, const Desktop& before, const DesktopPlan& plan, Verdict verdict,
           Unseen unseen = {});

// The first of the target and its mirrors that does not show what was asked,
// by its name in the earlier reading; none when all do.
std::optional<std::string> Unshown(const Desktop& now, const Desktop& before,
                                   const DesktopPlan& plan);

// The mode the output of that name shows now, or null.
const DesktopMode* ShownModeOf(const Desktop& desktop, const std::string& name);

// Whether the desktop shows what was asked after a yes: the target and its
// mirrors in the size, the target at a rate the request accepts.
bool ShowsRequest(const Desktop& now, const Desktop& before, const DesktopPlan& plan);

// Whether an answer calls for a look at what is shown: Shown is itself the
// state; Unsent, Unshowable and Cancelled sent nothing.
inline bool IsToBeLookedAt(Verdict verdict)
{
    return verdict == Verdict::Applied || verdict == Verdict::Failed ||
           verdict == Verdict::BadMode || verdict == Verdict::Lost;
}

// What an answer, and a reading made after it, call for: the outcome, and
// where the desktop is neither as before nor as asked, the plan that sets it
// back, once. now: null where no reading could be made after the answer, or
// none was to be (then unread says why); also the outcome of an answer that
// calls for no look. One entry, so a back end binds one function for it all.
struct AfterChange {
    const PeerWords& words;
    const Answer& answer;
    Deadline deadline;
    const Desktop* now;
    const std::string& unread;
    const Desktop& before;
    const DesktopPlan& plan;
    Unseen unseen;
};
struct Aftermath {
    Outcome outcome;
    bool setBack = false;
    DesktopPlan back;
};
Aftermath JudgeAfter(const AfterChange& change);

// The plan that takes the desktop shown now back to the earlier one: every
// output lit in both to its earlier mode, place and scale, and the screen
// sized for them.
DesktopPlan PlanBack(const Desktop& now, const Desktop& before);

#endif
