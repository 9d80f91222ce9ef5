// argument_bytes ARGUMENT...: the system's ANSI code page on the first line,
// then each argument's bytes as the command reads them, in hex, one a line.
// argument_bytes --code-page N ARGUMENT...: the same arguments' bytes as
// converted for code page N instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "cli/arguments.h"

static void PrintHex(const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        std::printf("%02x", static_cast<unsigned char>(text[i]));
    std::printf("\n");
}

int main(int argc, char** argv)
{
    argv = ArgumentsAsTyped(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--code-page") == 0) {
        const auto codePage = static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10));
        int count = 0;
        wchar_t** const wide = WideArguments(count);
        for (int i = 3; i < count; ++i) {
            char out[256];
            const int written = ArgumentInCodePage(wide[i], codePage, out, sizeof out);
            PrintHex(out, written - 1);
        }
        return 0;
    }
    std::printf("%u\n", GetACP());
    for (int i = 1; i < argc; ++i)
        PrintHex(argv[i], static_cast<int>(std::strlen(argv[i])));
    return 0;
}
