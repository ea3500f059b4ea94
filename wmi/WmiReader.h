// Reads one string property of one instance that a WQL query returns.
#pragma once

#include "identifier/Identifier.h"

#include <windows.h>
#include <wbemcli.h>

#include <cstdint>
#include <exception>

#include "wmi/ComOwners.h"

namespace quorvel {

// HRESULT_FROM_WIN32, usable in constant expressions.
constexpr HRESULT HresultFromWin32(DWORD error) noexcept {
    return static_cast<HRESULT>((error & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The code of a call that one of the library's own bounds ended (an instance
// not delivered in time, all the reads past their bound, another call
// holding the turn past its bound): HRESULT_FROM_WIN32(ERROR_TIMEOUT).
inline constexpr HRESULT BoundReachedResult = HresultFromWin32(ERROR_TIMEOUT);
static_assert(BoundReachedResult == static_cast<HRESULT>(0x800705B4));
// The code of a call made again on a thread that is already inside one:
// HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), since waiting for the first
// would wait for itself.
inline constexpr HRESULT ReenteredCallResult = HresultFromWin32(ERROR_POSSIBLE_DEADLOCK);
static_assert(ReenteredCallResult == static_cast<HRESULT>(0x8007046B));

// Transient: the code says only that this call could not be completed (memory
// ran out, the service or its connection went away, the service asks to be
// called later, a bound was reached): another call a moment later may pass.
// Lasting: what the machine, or the calling thread, is; every call meets it
// again until that changes.
enum class WmiFailureKind { Transient, Lasting };

// One row of the library's table of the codes it knows.
struct WmiFailure {
    HRESULT result;
    WmiFailureKind kind;
    const char* name;    // the platform's name: "RPC_E_CHANGED_MODE"
    const char* reason;  // in words
};

// The row of a code, or null when the library does not list it.
const WmiFailure* FindWmiFailure(HRESULT result) noexcept;

// The whole table, in its order: count rows from the returned one.
const WmiFailure* ListWmiFailures(std::size_t& count) noexcept;

// Whether a failed WMI step only says that this call could not be completed,
// rather than what the machine has: a listed transient code.
bool IsTransientWmiResult(HRESULT result) noexcept;

// The step of a read that failed.
enum class WmiStep { ExecQuery, Next, Get };
// Which of the read's bounds, if any, ended it.
enum class WmiBound { None, Instance, Reads };

// What QueryWmiProperty throws when ExecQuery, a Next that delivers no
// instance or the property's Get fails with a transient result (Result()),
// or when WMI does not deliver an instance in time or the call's reads are
// past their deadline (Result() is then BoundReachedResult and Bound() says
// which): empty text in its place would be an identifier that is not the
// machine's.
class TransientWmiFailure : public std::exception {
public:
    TransientWmiFailure(WmiStep step, HRESULT result, WmiBound bound = WmiBound::None) noexcept
        : step_(step), result_(result), bound_(bound) {}
    WmiStep Step() const noexcept { return step_; }
    HRESULT Result() const noexcept { return result_; }
    WmiBound Bound() const noexcept { return bound_; }
    const char* what() const noexcept override { return "WMI could not complete the read"; }

private:
    WmiStep step_;
    HRESULT result_;
    WmiBound bound_;
};

// How long a read waits for WMI to deliver the next instance. Next is given
// at most slice milliseconds at a time, so that a provider that is merely
// slow is waited for; when one instance has not come after total
// milliseconds in all, or GetTickCount64 has reached deadline (the end of
// the whole call's reads), the read gives up. All are finite in a call: a
// hung or a slow provider must not hold the host's thread for ever.
struct WmiWait {
    DWORD sliceMilliseconds;
    DWORD totalMilliseconds;
    ULONGLONG deadline = ~0ULL;
};

// The property of the index-th instance (0 is the first) that the query
// returns, as component text. What WMI refuses for good (no such class, too
// few instances, a missing, null or non-string value, access denied, any
// other failure) gives empty text, the same on every call. A transient
// failure, or an instance that does not come within wait, throws
// TransientWmiFailure, and exhausted memory std::bad_alloc, all with every
// resource freed. The text is in codePage, as BstrToText makes it. The
// services handle is borrowed: no reference is added or given up.
ComponentText QueryWmiProperty(IWbemServices* services, const wchar_t* query, const wchar_t* property,
                               std::int32_t index, const WmiWait& wait, UINT codePage);

// The BSTR's characters (its length from SysStringLen, embedded NULs kept)
// in codePage, with characters it lacks as its default character (and the
// code page's best fit), cut before the first "|". A null or empty BSTR
// gives empty text.
ComponentText BstrToText(BSTR value, UINT codePage);

// The system's ANSI code page: the one every process without an
// activeCodePage manifest has as CP_ACP, read anew from the registry, so
// that every host on a machine makes the same texts. CP_ACP where it
// cannot be read.
UINT SystemAnsiCodePage() noexcept;

// A BSTR of narrow text read in the ANSI code page.
UniqueBstr TextToBstr(const char* text);

}  // namespace quorvel
