// The tests' ChangeDisplaySettingsA: keeps every record it is handed and
// answers with a code the test chooses.
#ifndef KALIVERO_TESTS_RECORDING_LAYER_H
#define KALIVERO_TESTS_RECORDING_LAYER_H

#include <cstdint>

constexpr int RecordSize = 156;

struct RecordedCall {
    std::uint8_t record[RecordSize];
    std::uint32_t flags;
    int count; // calls so far
};

// In-process use: the last call and the code the next calls return.
const RecordedCall& LastRecordedCall();
void SetRecordingResult(std::int32_t code);

#endif
