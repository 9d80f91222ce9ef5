/*
 * Puts refusals into words and writes the lines of the trace report. The cause builders each
 * return one string and share no state; NoModeCause alone fits its text to kCauseSize, dropping
 * rates or the nearest size rather than letting them be cut midway. Trace picks what to describe
 * by which facts are set, and its helpers hand each finished line to TraceLine. There the text is
 * cleaned, shortened and appended to the caller's TraceText, whose length and cut flag carry over
 * from call to call, so lines stand in call order and stop for good once the record is full.
 */
#include "platform/causes.h"

#include "platform/backend.h"

// Takes 64 bits because OverMaximumCause passes a computed screen size that may lie past 32 bits;
// narrower callers simply widen.
static std::string Size(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string DisplayCause(const std::string& display, const char* why)
{
    return "can't open display " + display + (why != nullptr ? std::string(": ") + why : "");
}

// The rates as "at 60, 50 Hz", as many as keep head, rates and tail within
// the cause's size; empty when none does.
static std::string Rates(const std::string& head, const std::vector<std::uint32_t>& hertz,
                         const std::string& tail)
{
    std::string rates;
    for (const std::uint32_t rate : hertz) {
        const std::string more = (rates.empty() ? " at " : ", ") + std::to_string(rate);
        // The 3 is " Hz", added after the loop. With >= the finished text stays at 255 bytes or
        // fewer, which leaves a byte for the terminator in the answer's cause. The first rate that
        // doesn't fit ends the list, so the rates shown are an unbroken start of those offered.
        if (head.size() + rates.size() + more.size() + 3 + tail.size() >= kCauseSize)
            break;
        rates += more;
    }
    return rates.empty() ? rates : rates + " Hz";
}

std::string NoModeCause(const std::string& output, std::uint32_t width, std::uint32_t height,
                        std::uint32_t hertz, const ModeOffer& offer)
{
    // A frequency of 0 or 1 asks for no particular rate, so none is named as missing.
    const std::string rate = hertz > 1 ? " at " + std::to_string(hertz) + " Hz" : "";
    std::string none = output + " offers no " + Size(width, height) + rate;
    // The size exists and only the rate is wrong: asked for 800x600 at 75 Hz, with 60 and 50
    // offered, the text is "DP-1 offers 800x600 at 60, 50 Hz, not at 75 Hz". Without a single rate
    // that fits, the plain "offers no" sentence stands instead.
    if (offer.sizeListed && !rate.empty()) {
        const std::string head = output + " offers " + Size(width, height);
        const std::string tail = ", not" + rate;
        const std::string rates = Rates(head, offer.hertz, tail);
        return rates.empty() ? none : head + rates + tail;
    }
    const std::string nearest = none + "; nearest: " + Size(offer.width, offer.height);
    // A width of 0 means there is no nearest size to suggest. The length is tested before Rates is
    // called, so an overlong suggestion is left out whole.
    if (offer.width == 0 || nearest.size() >= kCauseSize)
        return none;
    return nearest + Rates(nearest, offer.hertz, "");
}

std::string DepthCause(std::uint32_t bitsPerPixel, std::uint32_t screenBitsPerPixel)
{
    return std::to_string(bitsPerPixel) + " bits per pixel can't be shown on a " +
           std::to_string(screenBitsPerPixel) + "-bit screen";
}

std::string UnknownDepthCause(std::uint32_t bitsPerPixel)
{
    return std::to_string(bitsPerPixel) +
           " bits per pixel is not a depth this command shows: 8, 16, 24 or 32";
}

std::string OverMaximumCause(std::uint64_t width, std::uint64_t height, std::uint32_t maxWidth,
                             std::uint32_t maxHeight)
{
    return "the screen would be " + Size(width, height) + ", over its maximum of " +
           Size(maxWidth, maxHeight);
}

// An empty directory means no runtime directory could be used, neither from XDG_RUNTIME_DIR nor
// the default under /run/user; otherwise it is the directory that was searched in vain.
std::string NoSessionFoundCause(const std::string& directory, std::uint32_t uid)
{
    const std::string unset = "no X display or Wayland compositor is named: WAYLAND_DISPLAY, "
                              "WAYLAND_SOCKET and DISPLAY are unset";
    const std::string own = "/run/user/" + std::to_string(uid);
    if (directory.empty())
        return unset + ", so is XDG_RUNTIME_DIR, and " + own + " is no directory of uid " +
               std::to_string(uid) + "'s with mode 0700";
    return unset + ", and no compositor of uid " + std::to_string(uid) + " answers in " + directory;
}

std::string SeveralSessionsCause(const std::vector<std::string>& names)
{
    std::string listed;
    // Three names read "a, b and c", two read "a and b": the last separator is " and ", and the
    // first name has none.
    for (std::size_t i = 0; i < names.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return std::to_string(names.size()) + " Wayland compositors run for this user, " + listed +
           ": name one in WAYLAND_DISPLAY";
}

std::string NoRuntimeDirCause(const std::string& name)
{
    return "WAYLAND_DISPLAY names " + name +
           " but XDG_RUNTIME_DIR, where it would be, is unset: set XDG_RUNTIME_DIR, or "
           "WAYLAND_DISPLAY to the socket's whole path";
}

// A null owner means the owner is unknown. The advice to run as another user is given only when
// the socket is known to belong to a different uid; for one's own socket it would not help.
std::string SocketPermissionCause(const std::string& path, const std::uint32_t* owner,
                                  std::uint32_t uid)
{
    const std::string denied = "permission denied on the Wayland socket " + path;
    if (owner == nullptr || *owner == uid)
        return denied + " to uid " + std::to_string(uid);
    return denied + ", which belongs to uid " + std::to_string(*owner) + ", not to uid " +
           std::to_string(uid) + ": run as the session's user";
}

std::string BusOwnerCause(const std::string& path, std::uint32_t owner, std::uint32_t uid)
{
    return "the session bus at " + path + " belongs to uid " + std::to_string(owner) +
           ", not to uid " + std::to_string(uid) + ": run as the session's user";
}

std::string RefusedCause(const char* who, const std::string& message)
{
    return std::string(who) + " refused the change" + (message.empty() ? "" : ": " + message);
}

// Tells the two failures apart by the clock alone, so it must be called right after the wait
// fails: a connection that broke earlier would be reported as a passed deadline if the time ran
// out in between.
std::string WaitCause(Deadline deadline, const char* what)
{
    // As the waits count it: whole milliseconds.
    const bool late = MillisecondsLeft(deadline) == 0;
    return std::string(late ? "the deadline passed" : "the connection broke") + " waiting for " +
           what;
}

std::string LostOnTheWayCause(const char* what)
{
    return std::string(what) + " was lost on the way";
}

// The length of the UTF-8 sequence that starts text, with its code point in
// *point, or 0 where none starts there: a stray continuation byte, a lead byte
// no character uses, an overlong form, a surrogate, a point past U+10FFFF, or
// a sequence cut short.
static std::size_t DecodeOne(std::string_view text, char32_t* point)
{
    // Reads the first byte unchecked, so text must not be empty; CleanText's loop sees to that.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        *point = lead;
        return 1;
    }
    // 0x80 to 0xC1 and 0xF5 upwards start nothing: they are continuation bytes, leads of overlong
    // pairs, or leads past U+10FFFF.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length)
        return 0;
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC, six bits joining at each step.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3Fu);
    }
    // Indexed by sequence length; the first two slots only fill the places of lengths 0 and 1. E0
    // 80 80 decodes to 0, below 0x800, and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *point = value;
    return length;
}

// Control characters, line breaks and tabs among them, would split a line or drive the terminal;
// the two higher ranges are the bidirectional embeddings, overrides and isolates, which can
// reorder the text around them.
static bool IsHidden(char32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// '?' rather than U+FFFD: one byte for one, and the same in every locale the
// terminal may have.
std::string CleanText(std::string_view text)
{
    std::string clean;
    // The result is never longer than the input, as each replacement is one byte for one or more,
    // so this reservation is enough.
    clean.reserve(text.size());
    while (!text.empty()) {
        char32_t point = 0;
        const std::size_t length = DecodeOne(text, &point);
        if (length == 0)
            clean += '?';
        else if (IsHidden(point))
            clean += ' ';
        else
            clean.append(text.substr(0, length));
        // After a bad byte only that byte is skipped, so decoding picks up again at the next
        // possible lead. "A", 0xFF, line break, "B" comes out as "A? B".
        text.remove_prefix(length > 0 ? length : 1);
    }
    return clean;
}

std::string ShownCause(const char* who, const char* accepted, const std::string& output,
                       std::uint32_t width, std::uint32_t height, std::uint32_t millihertz)
{
    std::string shows = "nothing";
    if (width != 0 || height != 0)
        shows = Size(width, height);
    // Rounded to the nearest whole rate: 59940 gives 60440 / 1000 = 60. The sum is made in 64 bits
    // so that a huge rate can't wrap.
    if (width != 0 && millihertz != 0)
        shows += " at " + std::to_string((std::uint64_t{millihertz} + 500) / 1000) + " Hz";
    return std::string(who) + " " + accepted + ", but " + output + " shows " + shows;
}

static const char kTraceCut[] = "kalivero trace: the trace is cut here\n";

// Where a clean text cut at `most` bytes ends whole: before the character
// the cut would split.
static std::size_t WholeAt(std::string_view clean, std::size_t most)
{
    if (clean.size() <= most)
        return clean.size();
    std::size_t end = most;
    // The byte at end is the first one left out; while it is a continuation byte, the cut lies
    // inside a character. For "aé" cut at 2, clean[2] is the second byte of "é", so end falls back
    // to 1 and only "a" is kept.
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// Makes no check of its own: text and the terminator must fit, which TraceLine establishes first.
// The copy writes no terminator, hence the last step.
static void Append(TraceText* trace, std::string_view text)
{
    text.copy(trace->text + trace->length, text.size());
    trace->length += text.size();
    trace->text[trace->length] = '\0';
}

// Room is kept for the line that says the trace was cut.
static void TraceLine(TraceText* trace, const std::string& line)
{
    if (trace->cut)
        return;
    const std::string clean = CleanText(line);
    const std::string_view prefix = kTracePrefix;
    // Prefix, text and line break together stay within kTraceLineSize; a longer line is shortened,
    // which does not set the cut flag.
    const std::size_t kept = WholeAt(clean, kTraceLineSize - prefix.size() - 1);
    // One byte is held back for the terminator. The subtraction needs length below kTraceSize, or
    // it would wrap; Trace checks this on entry.
    const std::size_t room = kTraceSize - 1 - trace->length;
    // A line is accepted only if the cut notice would still fit after it, so the notice has its
    // room whenever a later line is turned away.
    if (prefix.size() + kept + 1 + (sizeof kTraceCut - 1) > room) {
        Append(trace, kTraceCut);
        trace->cut = true;
        return;
    }
    Append(trace, prefix);
    Append(trace, std::string_view(clean).substr(0, kept));
    Append(trace, "\n");
}

// A scale with at most three decimals, as "1", "1.25" or "1.333".
static std::string Thousandths(std::uint64_t thousandths)
{
    std::string text = std::to_string(thousandths / 1000);
    // Adding 1000 and dropping the first digit keeps leading zeros: 1005 gives "1005", then "005",
    // so the text is "1.005". Trailing zeros go next, and 1250 becomes "1.25".
    std::string decimals = std::to_string(thousandths % 1000 + 1000).substr(1);
    while (!decimals.empty() && decimals.back() == '0')
        decimals.pop_back();
    return decimals.empty() ? text : text + "." + decimals;
}

// A peer's double may be anything.
static std::string ScaleText(double scale)
{
    // Written as a negated range so that NaN, which fails every comparison, lands here too. The
    // upper bound also keeps the conversion to an integer below within range.
    if (!(scale >= 0 && scale < 1e9))
        return "unknown";
    // Rounded by hand: llround would make the command load libm, and every
    // symbol lookup of the run search it first.
    const double thousandths = scale * 1000;
    auto whole = static_cast<std::uint64_t>(thousandths);
    if (thousandths - static_cast<double>(whole) >= 0.5)
        ++whole;
    return Thousandths(whole);
}

static std::string ModeText(const DesktopMode& mode)
{
    std::string text = Size(mode.width, mode.height);
    if (mode.millihertz == 0)
        text += " at no rate it tells";
    else
        text += " at " + std::to_string(mode.millihertz / 1000) + "." +
                std::to_string(mode.millihertz % 1000 + 1000).substr(1) + " Hz";
    if (mode.interlaced)
        text += ", interlaced";
    if (mode.preferred)
        text += ", preferred";
    if (!mode.scales.empty()) {
        text += ", scales";
        for (const double scale : mode.scales)
            text.append(" ").append(ScaleText(scale));
    }
    return text;
}

static std::string NameText(const std::string& name)
{
    const std::string clean = CleanText(name);
    std::string text = "\"";
    // Cleaned before the cut, since WholeAt relies on well-formed UTF-8. TraceLine cleans the line
    // again, which leaves clean text unchanged.
    return text.append(clean, 0, WholeAt(clean, kTraceNameSize)).append("\"");
}

// An index past the desktop's outputs is shown as a number, such as "#3", rather than read out of
// bounds.
static std::string OutputName(const Desktop& desktop, std::size_t index)
{
    return index < desktop.outputs.size() ? NameText(desktop.outputs[index].name)
                                          : std::string("#").append(std::to_string(index));
}

static void TraceDesktop(TraceText* trace, const std::string& step, const Desktop& desktop,
                         bool modes)
{
    std::string head =
        step + std::to_string(desktop.outputs.size()) + " outputs, " +
        std::to_string(desktop.bitsPerPixel) + " bits per pixel, the target: " +
        (desktop.rule == TargetRule::Primary ? "the primary output" : "the output at the top left");
    // Both maxima at UINT32_MAX stand for no limit, and the range is then left out.
    if (desktop.maxWidth != UINT32_MAX || desktop.maxHeight != UINT32_MAX)
        head += ", a screen from " + Size(desktop.minWidth, desktop.minHeight) + " to " +
                Size(desktop.maxWidth, desktop.maxHeight);
    if (!desktop.scaledLayout)
        head += ", modes at their own size in the layout";
    TraceLine(trace, head);
    for (const DesktopOutput& output : desktop.outputs) {
        const std::string name = step + "output " + NameText(output.name);
        std::string line = name + ": " + (output.connected ? "connected" : "disconnected") +
                           (output.lit ? ", lit" : ", dark") + (output.primary ? ", primary" : "") +
                           ", at " + std::to_string(output.x) + "," + std::to_string(output.y) +
                           ", " + std::to_string(output.quarterTurns) + " quarter turns, scale " +
                           ScaleText(output.scale) + ", shows ";
        // The current mode is an index into the output's own list, so it is checked before use; an
        // index outside the list reads as "nothing", like no mode at all.
        if (output.current && *output.current < output.modes.size())
            line += "mode " + std::to_string(*output.current) + ": " +
                    ModeText(output.modes[*output.current]);
        else
            line += "nothing";
        line += ", modes listed: " + std::to_string(output.modes.size());
        if (output.customModes)
            line += ", takes modes made to measure";
        TraceLine(trace, line);
        // Stops at the cut, as TraceLine would drop the remaining lines anyway after the work of
        // building them.
        for (std::size_t i = 0; modes && i < output.modes.size() && !trace->cut; ++i)
            TraceLine(trace,
                      name + " mode " + std::to_string(i) + ": " + ModeText(output.modes[i]));
    }
}

// Plan outputs are matched to desktop outputs by position, so desktop must be the one the plan was
// made from, or the lines carry the wrong names.
static void TracePlan(TraceText* trace, const std::string& step, const Desktop& desktop,
                      const DesktopPlan& plan)
{
    if (plan.result != DISP_CHANGE_SUCCESSFUL) {
        TraceLine(trace,
                  step + "refused (code " + std::to_string(plan.result) + "): " + plan.cause);
        return;
    }
    if (!plan.changes) {
        TraceLine(trace, step + "nothing to change: the desktop shows it");
        return;
    }
    std::string head = step + "the target ";
    head += plan.target ? OutputName(desktop, *plan.target) : "none";
    head += plan.frequency > 1 ? " at " + std::to_string(plan.frequency) + " Hz" : " at any rate";
    TraceLine(trace, head + ", a layout of " + Size(plan.screenWidth, plan.screenHeight));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const OutputPlan& output = plan.outputs[i];
        // Outputs the plan leaves alone are only counted, and summed up in one closing line.
        if (!output.modeChanges && !output.moves && !output.withTarget) {
            ++kept;
            continue;
        }
        std::string line = step + "output " + OutputName(desktop, i) + ": ";
        if (output.modeChanges)
            line += "to " + ModeText(output.mode) +
                    (output.modeIndex ? " (mode " + std::to_string(*output.modeIndex) + ")"
                                      : " (made to measure)");
        else
            line += "its mode kept";
        line += output.moves ? ", to " + std::to_string(output.x) + "," + std::to_string(output.y) +
                                   " at scale " + ScaleText(output.scale)
                             : ", in place";
        if (output.withTarget)
            line += ", shows the size asked";
        TraceLine(trace, line);
    }
    if (kept > 0)
        TraceLine(trace, step + std::to_string(kept) + " other outputs as they are");
}

static const char* VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Unsent:
        return "not sent";
    case Verdict::Applied:
        return "applied, by its word";
    case Verdict::Shown:
        return "applied, and the answer is what it shows";
    case Verdict::Failed:
        return "failed";
    case Verdict::BadMode:
        return "a mode called invalid";
    case Verdict::Unshowable:
        return "not sent: the plan can't be shown";
    case Verdict::Lost:
        return "no answer came";
    case Verdict::Cancelled:
        return "cancelled: the configuration changed meanwhile";
    }
    // Reached only by a value outside the cases above; with no default in the switch, compilers
    // can warn when a new verdict lacks its text.
    return "unknown";
}

void Trace(TraceText* trace, const TraceFacts& facts)
{
    // Null means no trace was asked for, so callers need not test for it. A length outside the
    // record is refused before TraceLine computes the room left.
    if (trace == nullptr || trace->length >= kTraceSize)
        return;
    const std::string step = std::string(facts.step) + ": ";
    const std::string fact(facts.fact);
    // With an answer present, the fact is held back to introduce the verdict on the same line.
    if (!fact.empty() && facts.answer == nullptr)
        TraceLine(trace, step + fact);
    // A plan needs its desktop to name the outputs, and takes precedence over it: given both, only
    // the plan is described, and a plan alone writes nothing.
    if (facts.plan != nullptr && facts.desktop != nullptr)
        TracePlan(trace, step, *facts.desktop, *facts.plan);
    else if (facts.desktop != nullptr)
        TraceDesktop(trace, step, *facts.desktop, facts.modes);
    if (facts.answer != nullptr)
        TraceLine(trace, step + (fact.empty() ? "" : fact + ": ") +
                             VerdictText(facts.answer->verdict) +
                             (facts.answer->words.empty() ? "" : ": " + facts.answer->words));
    if (facts.outcome != nullptr)
        TraceLine(
            trace,
            step + (facts.outcome->code == DISP_CHANGE_SUCCESSFUL
                        ? std::string("success")
                        : "refused (code " + std::to_string(facts.outcome->code) + ")" +
                              (facts.outcome->cause.empty() ? "" : ": " + facts.outcome->cause)));
}
