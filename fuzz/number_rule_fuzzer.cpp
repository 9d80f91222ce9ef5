// Arbitrary bytes as one argument: the number rule must agree with the model.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/mode_argument.h"
#include "fuzz/number_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first four bytes are the field's current value; an argument ends at NUL.
    std::uint32_t current = 0;
    const std::size_t head = size < 4 ? size : 4;
    std::memcpy(&current, data, head);
    const std::string text(reinterpret_cast<const char*>(data + head), size - head);
    if (ReadModeArgument(text.c_str(), current) != ModelArgument(text.c_str(), current))
        std::abort();
    return 0;
}
