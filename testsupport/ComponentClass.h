// The WMI class a component's query reads, for the tests that read or fail
// that class themselves.
#pragma once

#include <cstddef>
#include <string_view>

#include "identifier/ComponentTable.h"

namespace quorvel::testsupport {

// What follows "FROM " in the component's query.
constexpr std::string_view ComponentClass(const Component& component) noexcept {
    const std::string_view query = component.query;
    constexpr std::string_view From = "FROM ";
    const std::size_t at = query.find(From);
    return at == std::string_view::npos ? std::string_view() : query.substr(at + From.size());
}

}  // namespace quorvel::testsupport
