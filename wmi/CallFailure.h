// Why a call gave no identifier: the step that failed and its code, which
// GenerateHwid hands the host as the thread's last-error value, and the same
// in words for hwid inspect and for support.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "identifier/ComponentTable.h"

namespace quorvel {

// Where a call stopped.
enum class CallStep {
    None,               // it did not: the identifier was written
    Buffer,             // the buffer was null
    Turn,               // waiting for another call to finish, or already inside one
    CoInitializeEx,     // entering COM
    CoCreateInstance,   // making WMI's locator
    ConnectServer,      // connecting to ROOT\CIMV2
    CoSetProxyBlanket,  // setting the connection's security
    ExecQuery,          // a component's query
    Next,               // waiting for a component's instance
    Get,                // reading a component's property
    Identifier,         // making the fields and the identifier
};

// Which of the library's own bounds ended the call, if one did.
enum class CallBound { None, Turn, Instance, Reads };

struct CallFailure {
    CallStep step = CallStep::None;
    // The HRESULT of the step, or the library's own code: BoundReachedResult,
    // ReenteredCallResult, E_OUTOFMEMORY, E_POINTER. S_OK when none failed.
    HRESULT code = S_OK;
    CallBound bound = CallBound::None;
    // The component table's row being read, or ComponentCount for none.
    std::size_t row = ComponentCount;
};

// Whether a 0 with this code will come again on every call until the caller
// or the machine changes (the library's table lists the code as lasting):
// a thread in the multithreaded apartment, WMI switched off or denied, a
// call made from inside another. Any other code may pass on a later call.
bool IsLastingCallFailure(HRESULT code) noexcept;

// A failure in words, for people and for JSON.
struct CallFailureText {
    std::string step;       // "CoInitializeEx", "ExecQuery", "turn", ...
    std::string component;  // the component being read, or empty
    std::string code;       // "0x80010106"
    std::string codeName;   // "RPC_E_CHANGED_MODE", or empty where unknown
    std::string reason;     // what the code means here
    bool lasting = false;
    std::string action;     // one sentence: what to do
    // All of it in one line: "CoInitializeEx failed with 0x80010106
    // (RPC_E_CHANGED_MODE: ...), lasting: <action>".
    std::string line;
};

CallFailureText DescribeCallFailure(const CallFailure& failure);

// For a code alone, as a host reads it from GetLastError after a 0.
CallFailureText DescribeCallFailureCode(HRESULT code);

}  // namespace quorvel
