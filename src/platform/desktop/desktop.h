// The desktop as every back end describes it, the plan the core makes of it
// and what a change's answer can be: the core's types, each decision's rules
// in a file of its own beside this one (target, mode, layout, screen, plan,
// after_loss). No I/O and no protocol types, so X11, wlroots, GNOME and KDE
// decide alike and the rules are tested by tables.
#ifndef KALIVERO_PLATFORM_DESKTOP_DESKTOP_H
#define KALIVERO_PLATFORM_DESKTOP_DESKTOP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The protocols carry places, sizes and millihertz as signed 32-bit values.
constexpr std::int64_t kLargestSigned32 = 0x7FFFFFFF;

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
    // Scales nearer than this are one: the finest step the protocol carries
    // them in (Wayland's 24.8 fixed point). 0: mutter's and X11's, which come
    // back as they were sent, compared exactly.
    double scaleStep = 0;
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

struct DesktopPlan {
    LONG result = DISP_CHANGE_FAILED; // DISP_CHANGE_SUCCESSFUL: apply the plan
    std::string cause;                // of a refusal
    bool changes = false;             // false: already shown, send nothing
    std::optional<std::size_t> target;
    std::uint32_t frequency = 0;     // the rate asked of the target, in hertz; 0 or 1: any
    std::vector<OutputPlan> outputs; // parallel to the desktop's outputs
    // The bounding box of the lit outputs, raised to the minimum (X11's screen);
    // 0 by 0 where a plan that sends nothing finds it past the maximum.
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
};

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

// Lit with a known mode: it takes room in the layout, connected or not.
inline bool IsShown(const DesktopOutput& output)
{
    return output.lit && output.current && *output.current < output.modes.size();
}

// Only for an output IsShown.
inline const DesktopMode& CurrentMode(const DesktopOutput& output)
{
    return output.modes[*output.current];
}

#endif
