// ChangeDisplaySettingsA for builds without Windows: checks the record as
// Windows does, then hands it to the back ends in turn until one says the
// session is its own.
#include <cstdio>

#include <unistd.h>

#include "platform/causes.h"
#include "platform/deadline.h"
#include "platform/load_module.h"

namespace
{

// What the back ends tried so far found of the session.
struct Found {
    bool compositor = false; // a Wayland compositor without output management
    PeerProcess process{0, -1};
};

struct Backend {
    const char* module;
    bool (*isTried)(const Found& found);
};

} // namespace

// There X11 would be Xwayland, whose modes change no real screen: once a
// compositor answers, the X server is not tried. With nothing named at all,
// the caller's own compositor is looked for; DISPLAY named picks X.
static bool NamesWaylandSession(const Found& /*found*/)
{
    return IsNamed("WAYLAND_SOCKET") || IsNamed("WAYLAND_DISPLAY") || !IsNamed("DISPLAY");
}

// GNOME on Xorg, or over ssh with a local bus, never reaches DisplayConfig:
// only the compositor that took the Wayland connection is changed there.
static bool FoundCompositor(const Found& found)
{
    return found.compositor;
}

static bool FoundNoCompositor(const Found& found)
{
    return !found.compositor;
}

// In the order they are tried; the first whose answer is its own ends the run.
constexpr Backend kBackends[] = {
    {"kalivero-wayland.so", NamesWaylandSession},
    {"kalivero-gnome.so", FoundCompositor},
    {"kalivero-x11.so", FoundNoCompositor},
};

static char refusalCause[kCauseSize];

// A control character, C0, DEL or C1 in UTF-8 (0xC2 0x80 to 0x9F): how many
// bytes it takes, or 0 for none.
static std::size_t ControlLength(const unsigned char* text)
{
    if (text[0] < 0x20 || text[0] == 0x7F)
        return 1;
    return text[0] == 0xC2 && text[1] >= 0x80 && text[1] <= 0x9F ? 2 : 0;
}

// Where a text cut at `length` bytes ends whole: before a UTF-8 character
// whose bytes the cut split.
static std::size_t WholeCharacters(const char* text, std::size_t length)
{
    std::size_t start = length;
    while (start > 0 && length - start < 4 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return length;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t needs = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < needs ? start - 1 : length;
}

// One line, whatever the peer wrote: a control character is not the
// terminal's to act on, and a line break would start a second line.
static void KeepCause(const char* cause)
{
    const auto* text = reinterpret_cast<const unsigned char*>(cause);
    std::size_t kept = 0;
    while (*text != '\0' && *text != '\n' && kept + 1 < sizeof refusalCause) {
        const std::size_t control = ControlLength(text);
        refusalCause[kept++] = control > 0 ? ' ' : static_cast<char>(*text);
        text += control > 0 ? control : 1;
    }
    refusalCause[WholeCharacters(refusalCause, kept)] = '\0';
}

// The command's own refusal, where no back end gave one.
static BackendAnswer Refusal(const char* cause, const char* detail = "")
{
    BackendAnswer refused{true, DISP_CHANGE_FAILED, false, PeerProcess{0, -1}, {}};
    std::snprintf(refused.cause, sizeof refused.cause, "%s%s", cause, detail);
    return refused;
}

static BackendAnswer Ask(const Backend& backend, const DEVMODEA& request, Deadline deadline,
                         const Found& found)
{
    const char* why = nullptr;
    const BackendEntry entry = LoadBackend(backend.module, &why);
    if (entry == nullptr)
        return Refusal(kModuleCause, why);
    return entry(&request, DeadlineToNanoseconds(deadline),
                 found.compositor ? &found.process : nullptr);
}

static LONG ChangeOnLinux(const DEVMODEA& request)
{
    // One deadline for the run: a stale WAYLAND_DISPLAY's wait counts against it.
    const Deadline deadline = std::chrono::steady_clock::now() + kWaitLimit;
    Found found;
    BackendAnswer answer = Refusal(kNoDisplayCause);
    for (const Backend& backend : kBackends) {
        if (!backend.isTried(found))
            continue;
        const BackendAnswer asked = Ask(backend, request, deadline, found);
        if (asked.foundCompositor) {
            found.compositor = true;
            found.process = asked.compositor;
        }
        if (asked.mine) {
            answer = asked;
            break;
        }
    }
    if (found.process.pidfd >= 0)
        close(found.process.pidfd);
    KeepCause(answer.code == DISP_CHANGE_SUCCESSFUL ? "" : answer.cause);
    return answer.code;
}

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    refusalCause[0] = '\0';
    if (flags != 0)
        return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr || mode->dmSize < sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    return ChangeOnLinux(*mode);
}

extern "C" const char* DisplaySettingsRefusalCause()
{
    return refusalCause;
}
