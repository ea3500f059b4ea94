/*
 * Joins the tag and the six fields into the fixed 128-byte identifier, in an array whose every
 * byte the copies fill.
 */
#include "identifier/Identifier.h"

#include <cstring>

namespace quorvel {
namespace {

// 3 + 6 * 20 + 5 = 128; ComposeHwid leaves hwid uninitialised and relies on this sum.
static_assert(HwidTag.size() + ComponentCount * FieldWidth + (ComponentCount - 1) == HwidLength,
              "six fields behind the tag fill the identifier exactly");
static_assert(EmptyTextField.size() == FieldWidth);

}  // namespace

Hwid ComposeHwid(const ComponentFields& fields) noexcept {
    Hwid hwid;
    char* out = hwid.data();
    std::memcpy(out, HwidTag.data(), HwidTag.size());
    out += HwidTag.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            *out++ = FieldSeparator;
        }
        std::memcpy(out, fields[i].data(), FieldWidth);
        out += FieldWidth;
    }
    return hwid;
}

}  // namespace quorvel
