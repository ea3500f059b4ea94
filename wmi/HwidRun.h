// One GenerateHwid call, with the WMI locator as a parameter so that tests
// can hand in fakes.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "identifier/Identifier.h"
#include "wmi/CallFailure.h"
#include "wmi/WmiReader.h"

namespace quorvel {

// How long one call waits at most, so that it always comes back.
struct CallBounds {
    // For each instance a read asks WMI for (its deadline is the call's).
    WmiWait instance;
    // For all six reads together, from the first query on.
    DWORD readsMilliseconds;
    // For the calls of other threads ahead of this one, which run one at a
    // time in the order they were made, before this one may start.
    DWORD turnMilliseconds;
};

// The library's own: WMI asked a second at a time, for up to a minute per
// instance and two minutes for all the reads of a call; up to a minute for
// another call. A provider that is only slow still gives the identifier, a
// hung one, or one so slow that the reads would take longer, gives 0.
inline constexpr CallBounds LibraryCallBounds = {{1000, 60000}, 120000, 60000};

// The flags that ConnectServer is given: Windows' WMI then gives up a
// connection that cannot be made within two minutes, where without it the
// call may wait for ever.
inline constexpr LONG ConnectFlags = WBEM_FLAG_CONNECT_USE_MAX_WAIT;

// Makes the WMI locator, as CoCreateInstance does.
using LocatorFactory = HRESULT (*)(IWbemLocator** locator);

// The real locator: WbemLocator (CLSID_WbemLocator), in process.
HRESULT CreateWbemLocator(IWbemLocator** locator) noexcept;

// Gets each row's component text, in table order, as soon as it is read.
using ComponentVisitor = std::function<void(std::size_t row, const ComponentText& text)>;

// The reads of one call: in its turn (one call at a time in the process),
// in a single-threaded apartment entered for the call, over one connection
// to ROOT\CIMV2, the six rows of the component table, their texts in the
// system's ANSI code page (SystemAnsiCodePage, read for the call and
// stored in *codePage when codePage is not null). Returns 1 when all six
// rows were read. Returns 0 when COM cannot be entered, WMI cannot be
// connected, a read fails in a way that says only this call could not be
// completed (WMI out of memory, gone away, busy, timed out or cancelled),
// WMI does not deliver an instance within bounds.instance or all the reads
// within bounds.readsMilliseconds, memory runs out, visit throws, another
// threads' calls hold the turn for bounds.turnMilliseconds, or this
// thread is already inside a call (an apartment that dispatches a host's
// callback while it waits for WMI); visit may then have seen some rows.
// Either way everything is released and the thread's COM is left as it was
// found. While it waits for its turn, a thread in a single-threaded
// apartment, or one outside COM with a message queue, goes on dispatching
// COM calls and sent messages. What no bound here can reach: a
// ConnectServer (which Windows gives up after two minutes) or an ExecQuery
// that does not return holds this thread (and the turn) until it does.
// With failure not null, *failure says on a 0 where the call stopped and
// with which code (the step's HRESULT; BoundReachedResult for a bound,
// ReenteredCallResult for a call inside a call, E_OUTOFMEMORY), and is
// empty (CallStep::None, S_OK) on a 1.
std::int32_t ReadComponents(LocatorFactory makeLocator, const ComponentVisitor& visit, const CallBounds& bounds,
                            UINT* codePage = nullptr, CallFailure* failure = nullptr) noexcept;

// ReadComponents, each text made into its field, the identifier composed
// and its 128 bytes written to buffer: 1. Otherwise 0 with buffer
// untouched; also 0 at once for a null buffer (E_POINTER). *failure as for
// ReadComponents.
std::int32_t RunGenerateHwid(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds,
                             CallFailure* failure = nullptr) noexcept;

// RunGenerateHwid as the export runs it, for the host: the thread's
// last-error value is set last, once COM has been left and the turn given
// up, so that nothing called on the way out overwrites it: ERROR_SUCCESS
// with a 1, the failure's code with a 0.
std::int32_t RunGenerateHwidForHost(char* buffer, LocatorFactory makeLocator, const CallBounds& bounds) noexcept;

}  // namespace quorvel
