// For the command as a process, environment variables stand in for the
// in-process calls: KALIVERO_RECORDING_RESULT sets the code returned,
// KALIVERO_RECORDING_CAUSE the cause given with it, and each call appends its
// record's 156 bytes and the 4 flag bytes (little-endian) to the file
// KALIVERO_RECORDING_FILE names.
#include "tests/support/recording_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display_settings.h"

static RecordedCall lastCall{};
static bool resultChosen = false;
static std::int32_t chosenResult = DISP_CHANGE_SUCCESSFUL;

const RecordedCall& LastRecordedCall()
{
    return lastCall;
}

void SetRecordingResult(std::int32_t code)
{
    resultChosen = true;
    chosenResult = code;
}

static std::int32_t Result()
{
    const char* text = std::getenv("KALIVERO_RECORDING_RESULT");
    if (resultChosen || text == nullptr)
        return chosenResult;
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

static void AppendToFile(const RecordedCall& call)
{
    const char* path = std::getenv("KALIVERO_RECORDING_FILE");
    if (path == nullptr)
        return;
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr)
        std::abort();
    const std::uint8_t flags[4] = {
        static_cast<std::uint8_t>(call.flags), static_cast<std::uint8_t>(call.flags >> 8),
        static_cast<std::uint8_t>(call.flags >> 16), static_cast<std::uint8_t>(call.flags >> 24)};
    if (std::fwrite(call.record, RecordSize, 1, file) != 1 || std::fwrite(flags, 4, 1, file) != 1 ||
        std::fclose(file) != 0)
        std::abort();
}

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    std::memcpy(lastCall.record, mode, RecordSize);
    lastCall.flags = flags;
    ++lastCall.count;
    AppendToFile(lastCall);
    return Result();
}

extern "C" const char* DisplaySettingsRefusalCause()
{
    const char* cause = std::getenv("KALIVERO_RECORDING_CAUSE");
    return cause != nullptr ? cause : "";
}

// The trace as the test gives it, so the order of what the command writes shows.
extern "C" const char* DisplaySettingsTrace()
{
    const char* trace = std::getenv("KALIVERO_RECORDING_TRACE");
    return trace != nullptr ? trace : "";
}
