// The six components of the hardware identifier, in the one order that is
// their read order and their field order. Everything that names, reads or
// lists a component takes it from here. Plain constants: no platform call,
// so the table builds and is used anywhere, the licence server's tools too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "identifier/Identifier.h"

namespace quorvel {

struct Component {
    // A stable word for scripts and JSON output ("baseboard").
    std::string_view key;
    // What the field holds, for people ("motherboard serial number").
    std::string_view name;
    // WQL, narrow ASCII; made wide in the ANSI code page just before its read.
    const char* query;
    const wchar_t* property;
    // Which instance the query's enumeration delivers: 0 is the first.
    std::int32_t index;
};

inline constexpr std::array<Component, ComponentCount> ComponentTable = {{
    {"baseboard", "motherboard serial number", "SELECT * FROM Win32_BaseBoard", L"SerialNumber", 0},
    {"disk", "disk drive serial number", "SELECT * FROM Win32_DiskDrive", L"SerialNumber", 0},
    {"processor", "processor name", "SELECT * FROM Win32_Processor", L"Name", 0},
    {"os", "operating-system serial number", "SELECT * FROM Win32_OperatingSystem", L"SerialNumber", 0},
    {"memory", "memory module serial number", "SELECT * FROM Win32_PhysicalMemory", L"SerialNumber", 0},
    // The second adapter WMI lists, not the first.
    {"network", "network adapter MAC address", "SELECT * FROM Win32_NetworkAdapter", L"MacAddress", 1},
}};

// The name of field index + 1, or empty text past the sixth.
constexpr std::string_view ComponentName(std::size_t index) noexcept {
    return index < ComponentCount ? ComponentTable[index].name : std::string_view();
}

}  // namespace quorvel
