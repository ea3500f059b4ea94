// A caller's buffer for GenerateHwid, larger than the identifier and filled
// with a canary, so a test sees every byte the call wrote.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "identifier/Identifier.h"

namespace quorvel::testsupport {

struct CanaryBuffer {
    static constexpr unsigned char Canary = 0xA5;
    std::array<unsigned char, 512> bytes;

    CanaryBuffer() { bytes.fill(Canary); }
    char* Data() { return reinterpret_cast<char*>(bytes.data()); }
    std::string Identifier() const { return {bytes.begin(), bytes.begin() + HwidLength}; }

    // The first byte from offset on that is no longer the canary; the
    // buffer's size when there is none.
    std::size_t FirstTouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes.size(); ++i) {
            if (bytes[i] != Canary) return i;
        }
        return bytes.size();
    }
    bool Untouched() const { return FirstTouchedFrom(0) == bytes.size(); }
};

}  // namespace quorvel::testsupport
