// Reads the X screen into the desktop core's description. Nothing the server
// says is trusted: every reply is checked against its own length before its
// lists are read, and every id it names must be one the resources hold.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/x11_desktop.h"

namespace
{

using Resources = xcb_randr_get_screen_resources_current_reply_t;
using CrtcInfo = xcb_randr_get_crtc_info_reply_t;
using OutputInfo = xcb_randr_get_output_info_reply_t;

// Everything asked of the server before deciding; the vectors run parallel to
// the resources' CRTCs and outputs.
struct Replies {
    // The mode pointers in modesById and the id arrays read later all point into this reply's
    // buffer, so it has to live as long as they are used.
    Owned<Resources> resources;
    xcb_randr_output_t primary = XCB_NONE;
    Owned<xcb_randr_get_screen_size_range_reply_t> range;
    Owned<xcb_get_geometry_reply_t> root;
    std::vector<Owned<CrtcInfo>> crtcs;
    // An entry is null for a CRTC that wasn't asked about its panning, and also where the question
    // failed.
    std::vector<Owned<xcb_randr_get_panning_reply_t>> pannings;
    std::vector<Owned<OutputInfo>> outputs;
    // The resources' modes by id, for lookups that stay cheap at the bounds.
    std::vector<const xcb_randr_mode_info_t*> modesById;
    bool tooOld = false;  // RandR before 1.3
    bool atBound = false; // more outputs, CRTCs or modes than the bound: not read
};

} // namespace

// The bytes XCB holds for a reply: the 32-byte header and what its length adds.
static std::size_t ReplyBytes(const void* reply)
{
    const auto* generic = static_cast<const xcb_generic_reply_t*>(reply);
    // The length counts units of four bytes: a length of 8 means 32 + 8 * 4 = 64 bytes. It is
    // widened before the multiplication, so that a large length doesn't wrap at 32 bits where
    // size_t is wider.
    return 32 + static_cast<std::size_t>(generic->length) * 4;
}

// Fixed is the size of the reply's struct and lists the bytes its own counts promise after it.
// Padding isn't counted, so a reply may be longer than the sum but not shorter.
static bool Holds(const void* reply, std::size_t fixed, std::size_t lists)
{
    return ReplyBytes(reply) >= fixed + lists;
}

static bool IsWhole(const Resources* r)
{
    // CRTC and output ids take 4 bytes each and a mode record 32. With 2 CRTCs, 3 outputs, 10
    // modes and 80 bytes of names, the lists need 4 * 5 + 320 + 80 = 420 bytes. The null test
    // comes first because the counts are read from the reply itself.
    return r != nullptr && Holds(r, sizeof *r,
                                 4 * (static_cast<std::size_t>(r->num_crtcs) + r->num_outputs) +
                                     sizeof(xcb_randr_mode_info_t) * r->num_modes + r->names_len);
}

static bool IsWhole(const CrtcInfo* c)
{
    return c != nullptr &&
           Holds(c, sizeof *c,
                 4 * (static_cast<std::size_t>(c->num_outputs) + c->num_possible_outputs));
}

static bool IsWhole(const OutputInfo* o)
{
    // The preferred modes are the first num_preferred of the list, and ReadOutput marks them by
    // position, so a count above num_modes is inconsistent and fails the reply.
    return o != nullptr &&
           Holds(o, sizeof *o,
                 4 * (static_cast<std::size_t>(o->num_crtcs) + o->num_modes + o->num_clones) +
                     o->name_len) &&
           o->num_preferred <= o->num_modes;
}

// Far above any real screen, so that a hostile server can't make the reading
// outlast the deadline; the planner refuses more outputs and modes besides.
static bool IsBounded(const Resources* r)
{
    return r->num_outputs <= kMostOutputs && r->num_crtcs <= kMostOutputs &&
           std::size_t{r->num_modes} <= kMostOutputs * kMostModes;
}

// GetScreenResourcesCurrent and GetOutputPrimary came with RandR 1.3.
static bool IsRecentEnough(const xcb_randr_query_version_reply_t* version)
{
    // Versions 1.3 and 2.0 pass, 1.2 doesn't; a reply that never came counts as not recent enough.
    return version != nullptr && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 3));
}

static bool ReadResources(xcb_connection_t* connection, xcb_window_t root, Replies* replies)
{
    // QueryVersion goes first, as the protocol asks; the rest travels with it.
    const auto versionCookie = xcb_randr_query_version(connection, 1, 3);
    // The Current form returns what the server already knows instead of probing the outputs again,
    // which can be slow.
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    const auto primaryCookie = xcb_randr_get_output_primary(connection, root);
    const auto rangeCookie = xcb_randr_get_screen_size_range(connection, root);
    const auto rootCookie = xcb_get_geometry(connection, root);
    // Every cookie is awaited before any result is judged, so an early failure leaves no reply
    // waiting on the connection.
    const auto version = Await(xcb_randr_query_version_reply, connection, versionCookie);
    replies->resources =
        Await(xcb_randr_get_screen_resources_current_reply, connection, resourcesCookie);
    const auto primary = Await(xcb_randr_get_output_primary_reply, connection, primaryCookie);
    replies->range = Await(xcb_randr_get_screen_size_range_reply, connection, rangeCookie);
    replies->root = Await(xcb_get_geometry_reply, connection, rootCookie);
    if (primary != nullptr)
        replies->primary = primary->output;
    // Only a version that did arrive can be called too old; a missing one is a plain failure with
    // neither flag set.
    replies->tooOld = version != nullptr && !IsRecentEnough(version.get());
    // IsWhole comes first since it also rules out null, and IsBounded reads the counts without a
    // test of its own.
    replies->atBound = IsWhole(replies->resources.get()) && !IsBounded(replies->resources.get());
    return IsRecentEnough(version.get()) && IsWhole(replies->resources.get()) &&
           IsBounded(replies->resources.get()) && primary != nullptr && replies->range != nullptr &&
           replies->root != nullptr;
}

// Gives the first match in list order. With a count of 0 the pointer isn't read, so an empty
// vector's data() may be passed.
template <class Id>
static std::optional<std::size_t> IndexOf(const Id* ids, std::size_t count, Id id)
{
    for (std::size_t i = 0; i < count; ++i)
        if (ids[i] == id)
            return i;
    return std::nullopt;
}

// Has to run once the resources are known to be whole, and before the CRTCs are read, because
// FindMode searches this index from then on.
static void IndexModes(Replies* replies)
{
    const Resources* resources = replies->resources.get();
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    for (int i = 0; i < resources->num_modes; ++i)
        replies->modesById.push_back(&modes[i]);
    // The stable sort keeps the server's order among modes that share an id, so FindMode returns
    // the first one listed.
    std::stable_sort(replies->modesById.begin(), replies->modesById.end(),
                     [](const auto* a, const auto* b) { return a->id < b->id; });
}

// A binary search, which depends on IndexModes having sorted the pointers. An id the resources
// don't hold gives null, and callers use that both to spot a CRTC without a mode and to refuse an
// inconsistent reply.
static const xcb_randr_mode_info_t* FindMode(const Replies& replies, xcb_randr_mode_t id)
{
    const auto found = std::lower_bound(replies.modesById.begin(), replies.modesById.end(), id,
                                        [](const xcb_randr_mode_info_t* mode,
                                           xcb_randr_mode_t wanted) { return mode->id < wanted; });
    return found != replies.modesById.end() && (*found)->id == id ? *found : nullptr;
}

static DesktopMode ToDesktopMode(const xcb_randr_mode_info_t& info, bool preferred)
{
    DesktopMode mode;
    mode.width = info.width;
    mode.height = info.height;
    // Kept in millihertz so that close rates stay apart: a dot clock of 148500000 over 2200 by
    // 1125 dots gives 60000.
    mode.millihertz = ModeMillihertz(info);
    mode.interlaced = (info.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0;
    mode.preferred = preferred;
    return mode;
}

// Tests single bits rather than the whole value, because RandR's reflection bits share the field:
// ROTATE_90 with REFLECT_X still gives 1. Reflection itself isn't carried over, and a value with
// none of the three bits gives 0.
static std::uint8_t QuarterTurns(std::uint16_t rotation)
{
    if ((rotation & XCB_RANDR_ROTATION_ROTATE_90) != 0)
        return 1;
    if ((rotation & XCB_RANDR_ROTATION_ROTATE_180) != 0)
        return 2;
    if ((rotation & XCB_RANDR_ROTATION_ROTATE_270) != 0)
        return 3;
    return 0;
}

static bool IsSideways(std::uint16_t rotation)
{
    return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

// Compares the CRTC's size with its mode's, swapped when turned by a quarter. A 1920x1080 mode
// turned by 90 degrees should cover 1080x1920; any other size, smaller ones too, makes the caller
// ask about panning.
static bool CoversMoreThanItsMode(const Replies& replies, const CrtcInfo& crtc)
{
    const xcb_randr_mode_info_t* mode = FindMode(replies, crtc.mode);
    if (mode == nullptr)
        return false;
    const bool sideways = IsSideways(crtc.rotation);
    return crtc.width != (sideways ? mode->height : mode->width) ||
           crtc.height != (sideways ? mode->width : mode->height);
}

// The CRTC and output details, all asked for before any answer is awaited.
static bool ReadCrtcsAndOutputs(xcb_connection_t* connection, Replies* replies)
{
    const Resources* resources = replies->resources.get();
    const xcb_timestamp_t config = resources->config_timestamp;
    const xcb_randr_crtc_t* crtcIds = xcb_randr_get_screen_resources_current_crtcs(resources);
    const xcb_randr_output_t* outputIds = xcb_randr_get_screen_resources_current_outputs(resources);
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies(resources->num_crtcs);
    std::vector<xcb_randr_get_output_info_cookie_t> outputCookies(resources->num_outputs);
    for (std::size_t i = 0; i < crtcCookies.size(); ++i)
        crtcCookies[i] = xcb_randr_get_crtc_info(connection, crtcIds[i], config);
    for (std::size_t i = 0; i < outputCookies.size(); ++i)
        outputCookies[i] = xcb_randr_get_output_info(connection, outputIds[i], config);
    // A failure is remembered rather than returned at once, so that every cookie sent above is
    // still awaited.
    bool whole = true;
    replies->crtcs.reserve(crtcCookies.size());
    replies->outputs.reserve(outputCookies.size());
    // Replies are stored in the order of the ids, a null one included, which keeps index i the
    // same CRTC in every vector.
    for (const auto cookie : crtcCookies) {
        replies->crtcs.push_back(Await(xcb_randr_get_crtc_info_reply, connection, cookie));
        whole = whole && IsWhole(replies->crtcs.back().get());
    }
    // Only a panned CRTC covers more than its mode, and only those are asked
    // about their panning: a desktop without any pays nothing for it.
    std::vector<xcb_randr_get_panning_cookie_t> panningCookies(crtcCookies.size());
    // Marks which panning cookies stand for a request that was sent; the others are only
    // zero-filled and mustn't be awaited.
    std::vector<bool> asked(crtcCookies.size(), false);
    // Runs only while all CRTC replies are whole, since each is dereferenced here. It sits before
    // the wait for the outputs so that the panning questions are on their way meanwhile.
    for (std::size_t i = 0; whole && i < crtcCookies.size(); ++i) {
        asked[i] = CoversMoreThanItsMode(*replies, *replies->crtcs[i]);
        if (asked[i])
            panningCookies[i] = xcb_randr_get_panning(connection, crtcIds[i]);
    }
    for (const auto cookie : outputCookies) {
        replies->outputs.push_back(Await(xcb_randr_get_output_info_reply, connection, cookie));
        whole = whole && IsWhole(replies->outputs.back().get());
    }
    replies->pannings.resize(crtcCookies.size());
    // A panning reply that fails stays null and leaves the result alone: ReadCrtcs then takes the
    // CRTC as not panned.
    for (std::size_t i = 0; i < crtcCookies.size(); ++i)
        if (asked[i])
            replies->pannings[i] =
                Await(xcb_randr_get_panning_reply, connection, panningCookies[i]);
    return whole;
}

// Works on a copy, because the reply's own order tells which modes are preferred. Both
// set_intersection and binary_search need the sorted one.
static std::vector<xcb_randr_mode_t> SortedModes(const OutputInfo* info)
{
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info);
    std::vector<xcb_randr_mode_t> sorted(modes, modes + info->num_modes);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The output's modes that every output of its CRTC offers too, sorted: a CRTC
// shows one mode on all.
static std::vector<xcb_randr_mode_t> SharedModes(const Replies& replies, const OutputInfo* info,
                                                 const X11Crtc& crtc)
{
    const xcb_randr_output_t* ids =
        xcb_randr_get_screen_resources_current_outputs(replies.resources.get());
    // Starts from this output's list and narrows it by each output on the CRTC: {1, 2, 3} against
    // {2, 3, 4} leaves {2, 3}. Meeting its own list among them changes nothing.
    std::vector<xcb_randr_mode_t> shared = SortedModes(info);
    // ReadCrtcs found each of the CRTC's outputs in the resources.
    for (const xcb_randr_output_t output : crtc.outputs) {
        const std::vector<xcb_randr_mode_t> offered = SortedModes(
            replies.outputs[*IndexOf(ids, replies.resources->num_outputs, output)].get());
        std::vector<xcb_randr_mode_t> both;
        std::set_intersection(shared.begin(), shared.end(), offered.begin(), offered.end(),
                              std::back_inserter(both));
        shared.swap(both);
    }
    return shared;
}

// Appends one X11Crtc per CRTC of the resources, in their order, so an index into the resources'
// ids is also an index into x11->crtcs. ReadOutput depends on that, and on the ids checked here.
static bool ReadCrtcs(const Replies& replies, X11Desktop* x11)
{
    const Resources* resources = replies.resources.get();
    const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(resources);
    const xcb_randr_output_t* outputIds = xcb_randr_get_screen_resources_current_outputs(resources);
    for (std::size_t i = 0; i < replies.crtcs.size(); ++i) {
        const CrtcInfo* info = replies.crtcs[i].get();
        X11Crtc crtc{ids[i], info->x, info->y, info->rotation, info->mode, {}, false, {}};
        // ReadOutput later dereferences the lookup of a shown mode without a test, and this check
        // is what allows it.
        if (info->mode != XCB_NONE && FindMode(replies, info->mode) == nullptr)
            return false;
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info);
        for (int k = 0; k < info->num_outputs; ++k) {
            if (!IndexOf(outputIds, resources->num_outputs, outputs[k]))
                return false;
            crtc.outputs.push_back(outputs[k]);
        }
        const xcb_randr_get_panning_reply_t* panning = replies.pannings[i].get();
        // A width of 0 means that panning is off. The length is checked here, as
        // ReadCrtcsAndOutputs stores these replies unchecked.
        if (panning != nullptr && Holds(panning, sizeof *panning, 0) && panning->width != 0) {
            crtc.panned = true;
            // Copied by value, because the reply is freed when ReadX11Desktop returns.
            crtc.panning = *panning;
        }
        x11->crtcs.push_back(crtc);
    }
    return true;
}

// One desktop output per RandR output. Outputs that share a CRTC get the modes
// they all offer, so the core gives each the same choice.
static bool ReadOutput(const Replies& replies, std::size_t index, X11Desktop* x11)
{
    const Resources* resources = replies.resources.get();
    const OutputInfo* info = replies.outputs[index].get();
    const xcb_randr_crtc_t* crtcIds = xcb_randr_get_screen_resources_current_crtcs(resources);
    const std::optional<std::size_t> crtc =
        info->crtc == XCB_NONE ? std::nullopt : IndexOf(crtcIds, resources->num_crtcs, info->crtc);
    // Set anew for each output, yet a true value lasts, because the reading stops at the first
    // output past the bound.
    x11->atBound = info->num_modes > kMostModes;
    if ((info->crtc != XCB_NONE && !crtc) || x11->atBound)
        return false;

    DesktopOutput output;
    // The name in the reply has no terminating null, so its length has to be given.
    output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                       info->name_len);
    // A connection the server reports as unknown counts as not connected.
    output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
    output.primary =
        xcb_randr_get_screen_resources_current_outputs(resources)[index] == replies.primary;
    // Grows in step with output.modes, so a position in one names the same mode in the other.
    std::vector<xcb_randr_mode_t> ids;
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info);
    // The pointer holds because ReadCrtcs has finished filling x11->crtcs, and nothing here adds
    // to it.
    const X11Crtc* shown = crtc ? &x11->crtcs[*crtc] : nullptr;
    const std::vector<xcb_randr_mode_t> shared =
        shown != nullptr ? SharedModes(replies, info, *shown) : std::vector<xcb_randr_mode_t>();
    for (int k = 0; k < info->num_modes; ++k) {
        const xcb_randr_mode_info_t* mode = FindMode(replies, modes[k]);
        if (mode == nullptr)
            return false;
        // Dropping a mode shifts those after it: of {7, 8, 9} with {8, 9} shared, mode 8 is at k =
        // 1 but at position 0 in output.modes.
        if (shown != nullptr && !std::binary_search(shared.begin(), shared.end(), modes[k]))
            continue;
        // Preference goes by k, the place in the server's list, not by the place in the shortened
        // one.
        output.modes.push_back(ToDesktopMode(*mode, k < info->num_preferred));
        ids.push_back(modes[k]);
    }
    if (shown != nullptr && shown->mode != XCB_NONE) {
        output.lit = true;
        output.x = shown->x;
        output.y = shown->y;
        output.quarterTurns = QuarterTurns(shown->rotation);
        output.current = IndexOf(ids.data(), ids.size(), shown->mode);
        if (!output.current) {
            // Shown though not listed: it is still what the output shows now.
            output.current = output.modes.size();
            // With two modes kept, current was just set to 2, which is the position this one
            // takes.
            output.modes.push_back(ToDesktopMode(*FindMode(replies, shown->mode), false));
            ids.push_back(shown->mode);
        }
    }
    // The three vectors gain one entry per RandR output, dark and disconnected ones too, so one
    // index serves them all and the resources' output list.
    x11->desktop.outputs.push_back(output);
    x11->crtcOf.push_back(crtc);
    x11->modeIds.push_back(ids);
    return true;
}

// Bits per pixel of the root depth's pixmap format: 32 for a depth-24 screen.
static std::uint32_t ScreenBitsPerPixel(xcb_connection_t* connection, const xcb_screen_t* screen)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    const int count = xcb_setup_pixmap_formats_length(setup);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == screen->root_depth)
            return formats[i].bits_per_pixel;
    // Without a format for the root depth, the depth itself stands in.
    return screen->root_depth;
}

// Each stage relies on the checks of the one before: resources, mode index, CRTC and output
// replies, CRTCs, then outputs. Entries are appended, so x11 must arrive with empty vectors, and
// after a false return it may be partly filled.
bool ReadX11Desktop(xcb_connection_t* connection, const xcb_screen_t* screen, X11Desktop* x11)
{
    Replies replies;
    if (!ReadResources(connection, screen->root, &replies)) {
        x11->randrTooOld = replies.tooOld;
        x11->atBound = replies.atBound;
        return false;
    }
    IndexModes(&replies);
    if (!ReadCrtcsAndOutputs(connection, &replies) || !ReadCrtcs(replies, x11))
        return false;
    for (std::size_t i = 0; i < replies.resources->num_outputs; ++i)
        if (!ReadOutput(replies, i, x11))
            return false;
    Desktop& desktop = x11->desktop;
    desktop.rule = TargetRule::Primary;
    desktop.bitsPerPixel = ScreenBitsPerPixel(connection, screen);
    desktop.minWidth = replies.range->min_width;
    desktop.minHeight = replies.range->min_height;
    desktop.maxWidth = replies.range->max_width;
    desktop.maxHeight = replies.range->max_height;
    x11->configTimestamp = replies.resources->config_timestamp;
    x11->root = screen->root;
    x11->width = replies.root->width;
    x11->height = replies.root->height;
    x11->setupWidthInPixels = screen->width_in_pixels;
    x11->setupHeightInPixels = screen->height_in_pixels;
    x11->setupWidthInMillimetres = screen->width_in_millimeters;
    x11->setupHeightInMillimetres = screen->height_in_millimeters;
    // A missing panning reply isn't treated as a failure, so a connection that broke at that point
    // shows up only here.
    return xcb_connection_has_error(connection) == 0;
}
