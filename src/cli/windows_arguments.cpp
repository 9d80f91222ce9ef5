// The argument vector rebuilt from the wide command line, so that no argument
// reaches the number rule or the "/?" test through a look-alike.
#include "cli/arguments.h"

#include <cstdlib>
#include <cwchar>

#include <windows.h>

#ifdef _MSC_VER
#include <corecrt_startup.h>
#else
// msvcrt's, as its documentation gives it, since mingw-w64 ships no header for
// it; the last argument is a record whose one int sets the new-handler mode.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the run time's own name
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startInfo);
#endif

// Stands for a character that has no exact bytes in the code page: ASCII's
// substitute, which is no digit, sign or blank, and neither "/" nor "?"
// (Windows' own default, which would let "/？" pass for "/?"). A string, as
// Windows reads a second byte of it for double-byte code pages.
constexpr char NoExactByte[] = "\x1A";
constexpr int BytesPerWideCharacter = 4;

wchar_t** WideArguments(int& count)
{
#ifdef _MSC_VER
    // The Universal CRT builds the wide vector on request.
    if (_configure_wide_argv(_crt_argv_unexpanded_arguments) != 0)
        return nullptr;
    count = __argc;
    return __wargv;
#else
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    int newHandlerMode = 0;
    if (__wgetmainargs(&count, &arguments, &environment, 0, &newHandlerMode) < 0)
        return nullptr;
    return arguments;
#endif
}

// UTF-8 has exact bytes for every character, and WideCharToMultiByte refuses
// both the no-best-fit flag and a default character for it.
static int ConvertedByWindows(const wchar_t* wide, unsigned int codePage, char* out, int size)
{
    if (codePage == CP_UTF8)
        return WideCharToMultiByte(codePage, 0, wide, -1, out, size, nullptr, nullptr);
    return WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, -1, out, size, NoExactByte,
                               nullptr);
}

// Should Windows refuse the conversion, ASCII is still read as typed and the
// argument keeps its place.
static int ConvertedAsAscii(const wchar_t* wide, char* out, int size)
{
    int length = 0;
    for (; length < size - 1 && wide[length] != L'\0'; ++length)
        out[length] = wide[length] < 0x80 ? static_cast<char>(wide[length]) : NoExactByte[0];
    out[length] = '\0';
    return length + 1;
}

int ArgumentInCodePage(const wchar_t* wide, unsigned int codePage, char* out, int size)
{
    const int written = ConvertedByWindows(wide, codePage, out, size);
    return written != 0 ? written : ConvertedAsAscii(wide, out, size);
}

static std::size_t RoomFor(const wchar_t* wide)
{
    return BytesPerWideCharacter * std::wcslen(wide) + 1;
}

char** ArgumentsAsTyped(int& argc, char** /*argv*/)
{
    int count = 0;
    // Without room for them, end as the run time's start-up does, rather than
    // read the mapped ones.
    wchar_t** const wide = WideArguments(count);
    if (wide == nullptr)
        std::abort();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += RoomFor(wide[i]);
    // One block, kept to the end of the process: the pointers, then the text.
    void* const block = std::malloc((count + 1) * sizeof(char*) + bytes);
    if (block == nullptr)
        std::abort();
    char** const arguments = static_cast<char**>(block);
    char* text = reinterpret_cast<char*>(arguments + count + 1);
    const unsigned int codePage = GetACP();
    for (int i = 0; i < count; ++i) {
        arguments[i] = text;
        text += ArgumentInCodePage(wide[i], codePage, text, static_cast<int>(RoomFor(wide[i])));
    }
    arguments[count] = nullptr;
    argc = count;
    return arguments;
}
