// kalivero [width [height [bits_per_pixel [frequency]]]]
// Switches the display mode; zero or missing values take the defaults.
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/arguments.h"
#include "cli/messages.h"
#include "cli/mode_argument.h"
#include "display/display_mode.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "platform/handle.h"
#endif

constexpr int ExitChanged = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 2;

static bool WantsUsage(int argc, char** argv)
{
    return argc < 2 || std::strcmp(argv[1], "/?") == 0;
}

// Each of positions 1 to 4 is read on its own over its default; the rest are
// never looked at.
static DisplayModeRequest ReadModeRequest(int argc, char** argv)
{
    DisplayModeRequest request;
    std::uint32_t* const fields[] = {&request.width, &request.height, &request.bitsPerPixel,
                                     &request.frequency};
    for (int position = 1; position <= 4 && position < argc; ++position)
        *fields[position - 1] = ReadModeArgument(argv[position], *fields[position - 1]);
    return request;
}

#ifndef _WIN32
// A standard stream closed by whoever started us is opened on /dev/null, so
// that no connection or pipe of ours takes its number: XCB would then write a
// server's words into our socket, and the watchdog cut a pipe, not the socket.
static void OpenClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one, as all below it are open. Held
        // for the life of the process, as the stream it stands for; under
        // another number it stands for none, and goes.
        Fd opened(open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd)
            opened.release();
    }
}
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    OpenClosedStandardStreams();
#endif
#ifdef SIGPIPE
    // A closed pipe must not decide the exit status.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    argv = ArgumentsAsTyped(argc, argv);
    if (WantsUsage(argc, argv)) {
        PrintUsage();
        return ExitUsage;
    }
    const DisplayModeRequest request = ReadModeRequest(argc, argv);
    const std::int32_t code = ApplyDisplayMode(request);
    // The trace comes after the usual output, so that output reads as ever.
    if (code != DisplayChangeSuccessful)
        PrintRefusal(request, code, RefusalCause());
    PrintTrace(ChangeTrace());
    return code != DisplayChangeSuccessful ? ExitRefused : ExitChanged;
}
