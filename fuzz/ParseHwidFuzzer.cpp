// libFuzzer target for ParseHwid: any bytes in, and whatever comes out must
// be consistent (ParseHwidProperty.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/ParseHwidProperty.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!quorvel::ParseHwidIsConsistent(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::abort();
    }
    return 0;
}
