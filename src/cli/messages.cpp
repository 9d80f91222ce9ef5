// Every text the command writes.
#include "cli/messages.h"

#include <cstddef>
#include <cstdio>

#include "version.h"

void PrintUsage()
{
    std::puts(UsageTitle);
    std::puts("KALIVERO Largeur Hauteur bits_par_pixel frequence_de_rafraichissement");
}

// The refusal line is put together by hand: on Windows the printf family would
// be most of the executable.
struct Line {
    char text[384];
    std::size_t length;
};

static void AppendText(Line& line, const char* text)
{
    while (*text != '\0' && line.length < sizeof line.text)
        line.text[line.length++] = *text++;
}

static void AppendUnsigned(Line& line, std::uint32_t value)
{
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10U);
        value /= 10U;
    } while (value != 0);
    while (count > 0 && line.length < sizeof line.text)
        line.text[line.length++] = digits[--count];
}

// The magnitude is taken in unsigned arithmetic, so the most negative code
// has one too.
static void AppendSigned(Line& line, std::int32_t value)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (value < 0)
        AppendText(line, "-");
    AppendUnsigned(line, value < 0 ? 0U - bits : bits);
}

void PrintRefusal(const DisplayModeRequest& request, std::int32_t code, const char* cause)
{
    Line line{};
    AppendText(line, "KALIVERO: mode ");
    AppendUnsigned(line, request.width);
    AppendText(line, " x ");
    AppendUnsigned(line, request.height);
    AppendText(line, ", ");
    AppendUnsigned(line, request.bitsPerPixel);
    AppendText(line, " bits_par_pixel, ");
    AppendUnsigned(line, request.frequency);
    AppendText(line, " Hz refuse (code ");
    AppendSigned(line, code);
    AppendText(line, ")");
    if (cause[0] != '\0') {
        AppendText(line, ": ");
        AppendText(line, cause);
    }
    // The line ends with its line break even when the cause was cut.
    line.length = line.length < sizeof line.text ? line.length : sizeof line.text - 1;
    line.text[line.length++] = '\n';
    // One write, so the line is never interleaved with another process's.
    std::fwrite(line.text, 1, line.length, stderr);
}

void PrintTrace(const char* trace)
{
    std::size_t length = 0;
    while (trace[length] != '\0')
        ++length;
    if (length > 0)
        std::fwrite(trace, 1, length, stderr);
}
