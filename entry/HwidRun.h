// One call of GenerateHwid, with what makes the WMI locator passed in.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstdint>

namespace quorvel {

// Makes the WMI locator, as CoCreateInstance does.
using LocatorFactory = HRESULT (*)(IWbemLocator** locator);

// The real locator: CLSID_WbemLocator, in process.
HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept;

// Enters a single-threaded apartment, connects to ROOT\CIMV2, reads the six
// components and writes the 128-byte identifier to buffer: 1. When COM
// cannot be entered, WMI cannot be connected, memory runs out or anything
// else throws: 0, with buffer untouched. Either way everything is released
// and the thread's COM is left as it was found.
std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator) noexcept;

}  // namespace quorvel
