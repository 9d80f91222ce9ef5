// Arbitrary argument vectors through the whole front end, linked with the
// recording layer: usage or exactly one record, the values as the model reads
// them, and the exit status that goes with the platform's answer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/number_model.h"
#include "tests/support/recording_layer.h"

int KaliveroMain(int argc, char** argv);

static std::uint32_t Word32(const std::uint8_t* bytes, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

static void Check(bool holds)
{
    if (!holds)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the platform's answer; the rest: arguments split at NUL.
    const std::int32_t code = (data[0] & 1) != 0 ? 0 : -static_cast<std::int32_t>(data[0] >> 1);
    std::vector<std::string> args{"kalivero"};
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t start = 0; size > 1 && start <= rest.size() && args.size() < 9;) {
        const std::size_t end = std::min(rest.find('\0', start), rest.size());
        args.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(),
                   [](std::string& arg) { return &arg[0]; });
    const int argc = static_cast<int>(args.size());

    SetRecordingResult(code);
    const int before = LastRecordedCall().count;
    const int status = KaliveroMain(argc, argv.data());
    const RecordedCall& call = LastRecordedCall();

    if (argc < 2 || args[1] == "/?") {
        Check(status == 2 && call.count == before);
        return 0;
    }
    std::uint32_t expected[4] = {640, 480, 8, 60};
    for (int p = 1; p <= 4 && p < argc; ++p)
        expected[p - 1] = ModelArgument(args[static_cast<std::size_t>(p)].c_str(), expected[p - 1]);
    Check(call.count == before + 1 && call.flags == 0);
    Check(status == (code == 0 ? 0 : 1));
    Check(Word32(call.record, 40) == 0x005C0000U && call.record[36] == 156 && call.record[37] == 0);
    Check(Word32(call.record, 108) == expected[0] && Word32(call.record, 112) == expected[1] &&
          Word32(call.record, 104) == expected[2] && Word32(call.record, 120) == expected[3]);
    return 0;
}
