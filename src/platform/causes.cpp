#include "platform/causes.h"

#include "platform/backend.h"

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
        if (head.size() + rates.size() + more.size() + 3 + tail.size() >= kCauseSize)
            break;
        rates += more;
    }
    return rates.empty() ? rates : rates + " Hz";
}

std::string NoModeCause(const std::string& output, std::uint32_t width, std::uint32_t height,
                        std::uint32_t hertz, const ModeOffer& offer)
{
    const std::string rate = hertz > 1 ? " at " + std::to_string(hertz) + " Hz" : "";
    std::string none = output + " offers no " + Size(width, height) + rate;
    if (offer.sizeListed && !rate.empty()) {
        const std::string head = output + " offers " + Size(width, height);
        const std::string tail = ", not" + rate;
        const std::string rates = Rates(head, offer.hertz, tail);
        return rates.empty() ? none : head + rates + tail;
    }
    const std::string nearest = none + "; nearest: " + Size(offer.width, offer.height);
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

std::string WaitCause(Deadline deadline, const char* what)
{
    // As the waits count it: whole milliseconds.
    const bool late = MillisecondsLeft(deadline) == 0;
    return std::string(late ? "the deadline passed" : "the connection broke") + " waiting for " +
           what;
}

// The length of the UTF-8 sequence that starts text, with its code point in
// *point, or 0 where none starts there: a stray continuation byte, a lead byte
// no character uses, an overlong form, a surrogate, a point past U+10FFFF, or
// a sequence cut short.
static std::size_t DecodeOne(std::string_view text, char32_t* point)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        *point = lead;
        return 1;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length)
        return 0;
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3Fu);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *point = value;
    return length;
}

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
    if (width != 0 && millihertz != 0)
        shows += " at " + std::to_string((std::uint64_t{millihertz} + 500) / 1000) + " Hz";
    return std::string(who) + " " + accepted + ", but " + output + " shows " + shows;
}
