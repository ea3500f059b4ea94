// Reads one string property of one instance that a WQL query returns.
#pragma once

#include "identifier/Identifier.h"

#include <wbemcli.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "wmi/ComOwners.h"

namespace quorvel {

// A failed WMI step's result, by what it says. A transient one (memory ran
// out, the service or its connection went away, the service asks to be
// called later, the call ran out of time) says "not now" about this call,
// and an identifier made with empty text in its place would not be the
// machine's: it fails the call. A lasting one is what WMI reports for this
// machine on every call, and gives empty text, as does any code that the
// table does not list: identifiers already stored rely on that.
enum class WmiFailureKind { Transient, Lasting };

struct WmiFailure {
    HRESULT result;
    WmiFailureKind kind;
    const char* reason;
};

struct WmiFailureTable {
    const WmiFailure* rows;
    std::size_t size;
    const WmiFailure* begin() const noexcept { return rows; }
    const WmiFailure* end() const noexcept { return rows + size; }
};

// Every failure whose meaning the reader knows, each code once.
WmiFailureTable KnownWmiFailures() noexcept;

// Whether the table lists the failed result as transient.
bool IsTransientWmiResult(HRESULT result) noexcept;

// What QueryWmiProperty throws when ExecQuery, a Next that delivers no
// instance or the property's Get fails with a transient result, or when WMI
// does not deliver an instance in time (Result() is then WBEM_S_TIMEDOUT):
// empty text in its place would be an identifier that is not the machine's.
class TransientWmiFailure : public std::exception {
public:
    explicit TransientWmiFailure(HRESULT result) noexcept : result_(result) {}
    HRESULT Result() const noexcept { return result_; }
    const char* what() const noexcept override { return "WMI could not complete the read"; }

private:
    HRESULT result_;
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
