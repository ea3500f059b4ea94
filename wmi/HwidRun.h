// One GenerateHwid call, with the WMI locator as a parameter so that tests
// can hand in fakes.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "identifier/Identifier.h"
#include "wmi/WmiReader.h"

namespace quorvel {

// How long one call waits at most, so that it always comes back.
struct CallBounds {
    // For each instance a read asks WMI for.
    WmiWait instance;
    // For another thread's call to finish before this one may start.
    DWORD turnMilliseconds;
};

// The library's own: WMI asked a second at a time, for up to a minute per
// instance; up to a minute for another call. A provider that is only slow
// still gives the identifier, a hung one gives 0.
inline constexpr CallBounds LibraryCallBounds = {{1000, 60000}, 60000};

// Makes the WMI locator, as CoCreateInstance does.
using LocatorFactory = HRESULT (*)(IWbemLocator** locator);

// The real locator: WbemLocator (CLSID_WbemLocator), in process.
HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept;

// Gets each row's component text, in table order, as soon as it is read.
using ComponentVisitor = std::function<void(std::size_t row, const ComponentText& text)>;

// The reads of one call: in its turn (one call at a time in the process),
// in a single-threaded apartment entered for the call, over one connection
// to ROOT\CIMV2, the six rows of the component table. Returns 1 when all
// six rows were read. Returns 0 when COM cannot be entered, WMI cannot be
// connected, a read fails in a way that says only this call could not be
// completed (WMI out of memory, gone away or busy), WMI does not deliver an
// instance within bounds.instance, memory runs out, visit throws, another
// thread's call does not finish within bounds.turnMilliseconds, or this
// thread is already inside a call (an apartment that dispatches a host's
// callback while it waits for WMI); visit may then have seen some rows.
// Either way everything is released and the thread's COM is left as it was
// found. What no bound can reach: a ConnectServer or ExecQuery that never
// returns holds this thread (and the turn) until it does.
std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit,
                            const CallBounds& bounds) noexcept;

// ReadComponents, each text made into its field, the identifier composed
// and its 128 bytes written to buffer: 1. Otherwise 0 with buffer
// untouched; also 0 at once for a null buffer.
std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds) noexcept;

}  // namespace quorvel
