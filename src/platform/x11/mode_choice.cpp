/*
 * Picks, for one output, the mode that best fits a wanted size and refresh rate. ChooseMode walks
 * the output's mode ids, resolves each to its timings in the screen resources, drops those that
 * don't match, and keeps the best so far by pairwise comparison. Filtering uses the rounded rate,
 * ranking the exact one. Nothing is stored between calls.
 */
#include "platform/x11/mode_choice.h"

#include <cmath>

double ModeRate(const xcb_randr_mode_info_t& mode)
{
    // Doublescan sends each line twice and an interlaced field holds half the lines, so a 74250000
    // Hz clock over 2200 by 1125 interlaced gives 60, not 30.
    double lines = mode.vtotal;
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0)
        lines *= 2;
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0)
        lines /= 2;
    const double dots = lines * mode.htotal;
    // Zero totals give a rate of 0 instead of a division by zero.
    return dots > 0 ? mode.dot_clock / dots : 0;
}

std::uint32_t RoundedRate(const xcb_randr_mode_info_t& mode)
{
    return static_cast<std::uint32_t>(std::floor(ModeRate(mode) + 0.5));
}

// The result points into the reply, so it must not outlive it; null where the id isn't listed.
const xcb_randr_mode_info_t*
FindMode(const xcb_randr_get_screen_resources_current_reply_t* resources, xcb_randr_mode_t id)
{
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources);
    for (int i = 0; i < count; ++i)
        if (modes[i].id == id)
            return &modes[i];
    return nullptr;
}

static bool IsDefaultRate(std::uint32_t frequency)
{
    // As in DEVMODE's dmDisplayFrequency, 0 and 1 both ask for the default rate.
    return frequency == 0 || frequency == 1;
}

static bool IsInterlaced(const xcb_randr_mode_info_t& mode)
{
    return (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0;
}

static bool Matches(const xcb_randr_mode_info_t& mode, const WantedMode& wanted)
{
    return mode.width == wanted.width && mode.height == wanted.height &&
           (IsDefaultRate(wanted.frequency) || RoundedRate(mode) == wanted.frequency);
}

struct Candidate {
    const xcb_randr_mode_info_t* mode;
    bool preferred;
};

// Progressive before interlaced; then, for the default rate, the preferred mode
// and else the highest rate; for a given rate, the nearest. A tie keeps the
// output's own order.
static bool IsBetter(const Candidate& a, const Candidate& b, const WantedMode& wanted)
{
    if (IsInterlaced(*a.mode) != IsInterlaced(*b.mode))
        return !IsInterlaced(*a.mode);
    if (IsDefaultRate(wanted.frequency)) {
        if (a.preferred != b.preferred)
            return a.preferred;
        return ModeRate(*a.mode) > ModeRate(*b.mode);
    }
    // Both already round to the wanted rate: for 60, 59.94 is 0.06 off and loses to 60.00.
    return std::fabs(ModeRate(*a.mode) - wanted.frequency) <
           std::fabs(ModeRate(*b.mode) - wanted.frequency);
}

xcb_randr_mode_t ChooseMode(const xcb_randr_get_screen_resources_current_reply_t* resources,
                            const xcb_randr_get_output_info_reply_t* output,
                            const WantedMode& wanted)
{
    const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(output);
    const int count = xcb_randr_get_output_info_modes_length(output);
    Candidate best{nullptr, false};
    for (int i = 0; i < count; ++i) {
        // RandR lists an output's preferred modes first, so the index alone tells them.
        const Candidate candidate{FindMode(resources, ids[i]), i < output->num_preferred};
        if (candidate.mode == nullptr || !Matches(*candidate.mode, wanted))
            continue;
        // The null test must come first, as IsBetter dereferences both modes.
        if (best.mode == nullptr || IsBetter(candidate, best, wanted))
            best = candidate;
    }
    return best.mode != nullptr ? best.mode->id : XCB_NONE;
}
