#include "platform/causes.h"

static std::string Size(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string DisplayCause(const std::string& display, const char* why)
{
    return "can't open display " + display + (why != nullptr ? std::string(": ") + why : "");
}

std::string NoModeCause(const std::string& output, std::uint32_t width, std::uint32_t height,
                        std::uint32_t hertz)
{
    std::string cause = output + " offers no " + Size(width, height);
    if (hertz > 1)
        cause += " at " + std::to_string(hertz) + " Hz";
    return cause;
}

std::string DepthCause(std::uint32_t bitsPerPixel, std::uint32_t screenBitsPerPixel)
{
    return std::to_string(bitsPerPixel) + " bits per pixel can't be shown on a " +
           std::to_string(screenBitsPerPixel) + "-bit screen";
}

std::string OverMaximumCause(std::uint64_t width, std::uint64_t height, std::uint32_t maxWidth,
                             std::uint32_t maxHeight)
{
    return "the screen would be " + Size(width, height) + ", over its maximum of " +
           Size(maxWidth, maxHeight);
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
