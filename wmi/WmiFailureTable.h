// The library's one table of the codes a call can meet: each code's kind
// (transient or lasting), the platform's name for it and its reason in
// words. A read looks up only the kinds, taken from here when the library
// is compiled (wmi/WmiReader.cpp); the names and reasons reach only what
// describes a failure to people (wmi/WmiFailures.cpp), so they stay out of
// the DLL.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstddef>
#include <iterator>

#include "wmi/WmiReader.h"

namespace quorvel {
namespace failure_table {

constexpr HRESULT FromWin32(DWORD error) noexcept { return HresultFromWin32(error); }

// What each failure that a read or a call can meet means, with the
// platform's name for it and the reason in words. Only a transient one
// fails a read: it says "not now" about this call, and an identifier made
// with empty text in its place would not be the machine's. A lasting one is
// what WMI reports for this machine on every call, and gives empty text,
// as does any code not listed here: identifiers already stored rely on
// that. The codes listed only for the connection and the call itself are
// all lasting, so that no read changes with them.
constexpr WmiFailureKind Transient = WmiFailureKind::Transient;
constexpr WmiFailureKind Lasting = WmiFailureKind::Lasting;

inline constexpr WmiFailure WmiFailures[] = {
    // Memory ran out, in the client or in the service.
    {E_OUTOFMEMORY, Transient, "E_OUTOFMEMORY", "out of memory"},
    {static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY), Transient, "WBEM_E_OUT_OF_MEMORY", "WMI out of memory"},
    {FromWin32(ERROR_NOT_ENOUGH_MEMORY), Transient, "HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)", "out of memory"},
    // The service or the connection to it went away: a restart, a broken
    // RPC connection, a service on its way down.
    {RPC_E_DISCONNECTED, Transient, "RPC_E_DISCONNECTED", "the object's server is gone"},
    {RPC_E_SERVER_DIED, Transient, "RPC_E_SERVER_DIED", "the server ended during the call"},
    {RPC_E_SERVER_DIED_DNE, Transient, "RPC_E_SERVER_DIED_DNE", "the server ended before the call ran"},
    {CO_E_OBJNOTCONNECTED, Transient, "CO_E_OBJNOTCONNECTED", "the object is no longer connected to its server"},
    {CO_E_SERVER_STOPPING, Transient, "CO_E_SERVER_STOPPING", "the server is stopping"},
    {static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE), Transient, "WBEM_E_TRANSPORT_FAILURE", "the connection to WMI failed"},
    {static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN), Transient, "WBEM_E_SHUTTING_DOWN", "WMI is shutting down"},
    {FromWin32(RPC_S_SERVER_UNAVAILABLE), Transient, "HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)", "the RPC server cannot be reached"},
    {FromWin32(RPC_S_SERVER_TOO_BUSY), Transient, "HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)", "the RPC server is too busy"},
    {FromWin32(RPC_S_CALL_FAILED), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)", "the remote call failed"},
    {FromWin32(RPC_S_CALL_FAILED_DNE), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE)", "the remote call failed before it ran"},
    // The service asks to be called again later.
    {RPC_E_CALL_REJECTED, Transient, "RPC_E_CALL_REJECTED", "the server refused the call for now"},
    {RPC_E_SERVERCALL_RETRYLATER, Transient, "RPC_E_SERVERCALL_RETRYLATER", "the server asks to be called later"},
    {static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY), Transient, "WBEM_E_SERVER_TOO_BUSY", "WMI is too busy"},
    {static_cast<HRESULT>(WBEM_E_QUOTA_VIOLATION), Transient, "WBEM_E_QUOTA_VIOLATION", "WMI's quota for now is used up"},
    // The call ran out of time or was cancelled: the answer did not come
    // this time, which says nothing about what the machine has.
    {static_cast<HRESULT>(WBEM_E_TIMED_OUT), Transient, "WBEM_E_TIMED_OUT", "WMI timed out"},
    {RPC_E_TIMEOUT, Transient, "RPC_E_TIMEOUT", "the COM call timed out"},
    {FromWin32(ERROR_TIMEOUT), Transient, "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", "the operation timed out"},
    {static_cast<HRESULT>(WBEM_E_CALL_CANCELLED), Transient, "WBEM_E_CALL_CANCELLED", "the WMI call was cancelled"},
    {RPC_E_CALL_CANCELED, Transient, "RPC_E_CALL_CANCELED", "the COM call was cancelled"},
    {FromWin32(RPC_S_CALL_CANCELLED), Transient, "HRESULT_FROM_WIN32(RPC_S_CALL_CANCELLED)", "the remote call was cancelled"},
    // The thread cannot call out from where it is now (inside an
    // input-synchronous or asynchronous call that it dispatches).
    {RPC_E_CANTCALLOUT_ININPUTSYNCCALL, Transient, "RPC_E_CANTCALLOUT_ININPUTSYNCCALL", "no outgoing call inside an input-synchronous call"},
    {RPC_E_CANTCALLOUT_INASYNCCALL, Transient, "RPC_E_CANTCALLOUT_INASYNCCALL", "no outgoing call inside an asynchronous call"},
    {RPC_E_CANTCALLOUT_INEXTERNALCALL, Transient, "RPC_E_CANTCALLOUT_INEXTERNALCALL", "no outgoing call inside a message filter"},

    // What the machine has, the same on every call.
    {static_cast<HRESULT>(WBEM_E_INVALID_CLASS), Lasting, "WBEM_E_INVALID_CLASS", "the class does not exist here"},
    {static_cast<HRESULT>(WBEM_E_NOT_FOUND), Lasting, "WBEM_E_NOT_FOUND", "no such object or property"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY), Lasting, "WBEM_E_INVALID_QUERY", "WMI here does not accept the query"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY_TYPE), Lasting, "WBEM_E_INVALID_QUERY_TYPE", "WMI here does not accept WQL"},
    {static_cast<HRESULT>(WBEM_E_NOT_SUPPORTED), Lasting, "WBEM_E_NOT_SUPPORTED", "WMI here does not support it"},
    {static_cast<HRESULT>(WBEM_E_PROVIDER_NOT_FOUND), Lasting, "WBEM_E_PROVIDER_NOT_FOUND", "no provider is registered for the class"},
    {static_cast<HRESULT>(WBEM_E_PROVIDER_NOT_CAPABLE), Lasting, "WBEM_E_PROVIDER_NOT_CAPABLE", "the provider cannot answer the query"},
    {static_cast<HRESULT>(WBEM_E_INVALID_PARAMETER), Lasting, "WBEM_E_INVALID_PARAMETER", "WMI here rejects the request"},
    {static_cast<HRESULT>(WBEM_E_TYPE_MISMATCH), Lasting, "WBEM_E_TYPE_MISMATCH", "the property has another type"},
    {static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), Lasting, "WBEM_E_ACCESS_DENIED", "access denied"},
    {E_ACCESSDENIED, Lasting, "E_ACCESSDENIED", "access denied"},
    {static_cast<HRESULT>(WBEM_E_PRIVILEGE_NOT_HELD), Lasting, "WBEM_E_PRIVILEGE_NOT_HELD", "this user lacks the privilege"},

    // What stops a call before its reads, the same on every call until the
    // caller or the machine changes.
    {RPC_E_CHANGED_MODE, Lasting, "RPC_E_CHANGED_MODE", "the calling thread is in the multithreaded apartment"},
    {REGDB_E_CLASSNOTREG, Lasting, "REGDB_E_CLASSNOTREG", "WMI's locator is not registered on this machine"},
    {static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), Lasting, "WBEM_E_INVALID_NAMESPACE",
     "WMI here has no ROOT\\CIMV2 namespace"},
    {E_POINTER, Lasting, "E_POINTER", "the buffer is a null pointer"},
    {ReenteredCallResult, Lasting, "HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)",
     "the thread is already inside a call: it was made again from a callback while the first waited"},
};
static_assert(FromWin32(ERROR_NOT_ENOUGH_MEMORY) == static_cast<HRESULT>(0x80070008));
static_assert(FromWin32(RPC_S_SERVER_UNAVAILABLE) == static_cast<HRESULT>(0x800706BA));
static_assert(FromWin32(RPC_S_CALL_FAILED_DNE) == static_cast<HRESULT>(0x800706BF));
static_assert(FromWin32(ERROR_TIMEOUT) == static_cast<HRESULT>(0x800705B4));

// Each code has one meaning.
constexpr bool EachFailureListedOnce() {
    for (std::size_t i = 0; i < std::size(WmiFailures); ++i) {
        for (std::size_t j = i + 1; j < std::size(WmiFailures); ++j) {
            if (WmiFailures[i].result == WmiFailures[j].result) {
                return false;
            }
        }
    }
    return true;
}
static_assert(EachFailureListedOnce());

}  // namespace failure_table

using failure_table::WmiFailures;

}  // namespace quorvel
