// One GenerateHwid call, with the WMI locator as a parameter so that tests
// can hand in fakes.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "identifier/Identifier.h"

namespace quorvel {

// Makes the WMI locator, as CoCreateInstance does.
using LocatorFactory = HRESULT (*)(IWbemLocator** locator);

// The real locator: CLSID_WbemLocator, in process.
HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept;

// Gets each row's component text, in table order, as soon as it is read.
using ComponentVisitor = std::function<void(std::size_t row, const ComponentText& text)>;

// The reads of one call: under the process-wide call lock, in a
// single-threaded apartment entered for the call, over one connection to
// ROOT\CIMV2, the six rows of the component table. Returns 1 when all six
// rows were read. Returns 0 when COM cannot be entered, WMI cannot be
// connected, a read fails in a way that says only this call could not be
// completed (WMI out of memory, gone away or busy), memory runs out, visit
// throws, or this thread is already inside a call (an apartment that
// dispatches a host's callback while it waits for WMI); visit may then have
// seen some rows. Either way everything is released and the thread's COM is
// left as it was found.
std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit) noexcept;

// ReadComponents, each text made into its field, the identifier composed
// and its 128 bytes written to buffer: 1. Otherwise 0 with buffer
// untouched; also 0 at once for a null buffer.
std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator) noexcept;

}  // namespace quorvel
