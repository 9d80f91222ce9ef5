// ChangeDisplaySettingsA for builds without Windows: checks the record as
// Windows does, then hands it to the back ends in turn until one says the
// session is its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/causes.h"
#include "platform/deadline.h"
#include "platform/handle.h"
#include "platform/load_module.h"
// kModuleFiles: every module the build declares (kalivero_module in CMake).
#include "module_files.h"

namespace
{

// What the back ends tried so far found of the session.
struct Found {
    bool compositor = false; // a Wayland compositor without output management
    PeerProcess process{0, -1};
    Fd pidfd; // the process's, which the back end handed to the command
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

// The loops are plain: std::any_of and std::all_of are constexpr only from
// C++20 on.
static constexpr bool Tried(std::string_view file)
{
    bool tried = false;
    for (const Backend& backend : kBackends)
        tried = tried || file == backend.module;
    return tried;
}

static constexpr bool EveryDeclaredTried()
{
    bool every = true;
    for (const std::string_view file : kModuleFiles)
        every = every && Tried(file);
    return every;
}

// The declared files are distinct (kalivero_module sees to it): a module built
// but never tried, or a row for a module never built, stops the build.
static_assert(std::size(kBackends) == std::size(kModuleFiles) && EveryDeclaredTried(),
              "kBackends names each module declared with kalivero_module, and no other");

static char refusalCause[kCauseSize];
static TraceText trace;

// KALIVERO_TRACE=1 asks for the trace; another value, or none, does not.
static bool IsTraceAsked()
{
    const char* value = std::getenv("KALIVERO_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

static void TraceFact(TraceText* traced, const char* step, const std::string& fact)
{
    TraceFacts facts;
    facts.step = step;
    facts.fact = fact;
    Trace(traced, facts);
}

static void TraceAsked(TraceText* traced, const DEVMODEA& request)
{
    TraceFact(traced, "asked",
              std::to_string(request.dmPelsWidth) + "x" + std::to_string(request.dmPelsHeight) +
                  ", " + std::to_string(request.dmBitsPerPel) + " bits per pixel, " +
                  std::to_string(request.dmDisplayFrequency) + " Hz");
}

// What a back end's module answered, as the command took it.
static void TraceAnswered(TraceText* traced, const Backend& backend, const BackendAnswer& asked)
{
    std::string fact = asked.mine ? "the session is its own" : "the session is not its own";
    if (asked.foundCompositor)
        fact += "; the compositor offers no output management of its own";
    TraceFact(traced, backend.module, fact);
    if (!asked.mine)
        return;
    const char* const causeEnd = std::find(asked.cause, asked.cause + kCauseSize, '\0');
    const Outcome outcome{asked.code, std::string(asked.cause, causeEnd)};
    TraceFacts facts;
    facts.step = backend.module;
    facts.outcome = &outcome;
    Trace(traced, facts);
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
    std::size_t length = std::strcspn(cause, "\n");
    // A back end's answer cut at its room may have split a character: that
    // is our cut, not the peer's fault.
    if (length == kCauseSize - 1)
        length = WholeCharacters(cause, length);
    const std::string clean = CleanText(std::string_view(cause, length));
    const std::size_t kept = std::min(clean.size(), sizeof refusalCause - 1);
    clean.copy(refusalCause, kept);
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
                         const Found& found, TraceText* traced)
{
    const char* why = nullptr;
    const BackendEntry entry = LoadBackend(backend.module, &why);
    if (entry == nullptr)
        return Refusal(kModuleCause, why);
    return entry(&request, DeadlineToNanoseconds(deadline),
                 found.compositor ? &found.process : nullptr, traced);
}

// traced: null unless the trace is asked for.
static LONG ChangeOnLinux(const DEVMODEA& request, TraceText* traced)
{
    // One deadline for the run: a stale WAYLAND_DISPLAY's wait counts against it.
    const Deadline deadline = std::chrono::steady_clock::now() + kWaitLimit;
    Found found;
    BackendAnswer answer = Refusal(kNoDisplayCause);
    if (traced != nullptr)
        TraceAsked(traced, request);
    for (const Backend& backend : kBackends) {
        if (!backend.isTried(found))
            continue;
        const BackendAnswer asked = Ask(backend, request, deadline, found, traced);
        if (traced != nullptr)
            TraceAnswered(traced, backend, asked);
        if (asked.foundCompositor) {
            found.compositor = true;
            found.process = asked.compositor;
            found.pidfd.reset(asked.compositor.pidfd);
        }
        if (asked.mine) {
            answer = asked;
            break;
        }
    }
    KeepCause(answer.code == DISP_CHANGE_SUCCESSFUL ? "" : answer.cause);
    return answer.code;
}

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    refusalCause[0] = '\0';
    trace.length = 0;
    trace.cut = false;
    trace.text[0] = '\0';
    if (flags != 0)
        return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr || mode->dmSize < sizeof(DEVMODEA))
        return DISP_CHANGE_BADPARAM;
    return ChangeOnLinux(*mode, IsTraceAsked() ? &trace : nullptr);
}

extern "C" const char* DisplaySettingsRefusalCause()
{
    return refusalCause;
}

extern "C" const char* DisplaySettingsTrace()
{
    return trace.text;
}
