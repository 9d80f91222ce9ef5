// Which of an output's RandR modes answers a Windows mode request.
#ifndef KALIVERO_X11_MODE_CHOICE_H
#define KALIVERO_X11_MODE_CHOICE_H

#include <cstdint>

#include <xcb/randr.h>

struct WantedMode {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frequency; // 0 and 1 stand for the default rate
};

// Vertical refresh in hertz, as the monitor sees it.
double ModeRate(const xcb_randr_mode_info_t& mode);

// Rate rounded to the nearest hertz, as Windows reports it.
std::uint32_t RoundedRate(const xcb_randr_mode_info_t& mode);

// The mode id of the resources describing it, or null.
const xcb_randr_mode_info_t*
FindMode(const xcb_randr_get_screen_resources_current_reply_t* resources, xcb_randr_mode_t id);

// The output's best mode of that size and rate, or XCB_NONE.
xcb_randr_mode_t ChooseMode(const xcb_randr_get_screen_resources_current_reply_t* resources,
                            const xcb_randr_get_output_info_reply_t* output,
                            const WantedMode& wanted);

#endif
