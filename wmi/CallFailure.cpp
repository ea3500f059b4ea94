#include "wmi/CallFailure.h"

#include <cstdio>

#include "wmi/WmiReader.h"

namespace quorvel {
namespace {

const char* StepName(CallStep step) noexcept {
    switch (step) {
    case CallStep::None: return "";
    case CallStep::Buffer: return "buffer";
    case CallStep::Turn: return "turn";
    case CallStep::CoInitializeEx: return "CoInitializeEx";
    case CallStep::CoCreateInstance: return "CoCreateInstance";
    case CallStep::ConnectServer: return "ConnectServer";
    case CallStep::CoSetProxyBlanket: return "CoSetProxyBlanket";
    case CallStep::ExecQuery: return "ExecQuery";
    case CallStep::Next: return "Next";
    case CallStep::Get: return "Get";
    case CallStep::Identifier: return "identifier";
    }
    return "";
}

// What the step does, for the one line.
const char* StepWords(CallStep step) noexcept {
    switch (step) {
    case CallStep::None: return "the call";
    case CallStep::Buffer: return "the buffer";
    case CallStep::Turn: return "waiting for its turn";
    case CallStep::CoInitializeEx: return "entering COM (CoInitializeEx)";
    case CallStep::CoCreateInstance: return "making WMI's locator (CoCreateInstance)";
    case CallStep::ConnectServer: return "connecting to WMI (ConnectServer)";
    case CallStep::CoSetProxyBlanket: return "setting the connection's security (CoSetProxyBlanket)";
    case CallStep::ExecQuery: return "the query (ExecQuery)";
    case CallStep::Next: return "waiting for the result (Next)";
    case CallStep::Get: return "reading the property (Get)";
    case CallStep::Identifier: return "making the identifier";
    }
    return "the call";
}

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
    return text;
}

bool IsOneOf(HRESULT code, std::initializer_list<HRESULT> codes) noexcept {
    for (const HRESULT listed : codes) {
        if (code == listed) {
            return true;
        }
    }
    return false;
}

// One sentence for the person in front of the machine or the program.
const char* Action(HRESULT code, CallBound bound, bool lasting, bool listed) noexcept {
    switch (bound) {
    case CallBound::Turn:
        return "Try again once the program's other calls are done; if it keeps happening, a call in this program "
               "hangs inside WMI: restart the program.";
    case CallBound::Instance:
    case CallBound::Reads:
        return "Try again in a few minutes; if it keeps happening, a WMI provider or driver hangs on this machine: "
               "restart the Windows Management Instrumentation service (winmgmt) or the machine.";
    case CallBound::None:
        break;
    }
    if (code == BoundReachedResult) {
        return "Try again in a few minutes; if it keeps happening, WMI or another call in this program hangs: "
               "restart the program, then the Windows Management Instrumentation service (winmgmt) or the machine.";
    }
    if (code == RPC_E_CHANGED_MODE) {
        return "Call from a thread that has not entered COM or from a single-threaded apartment (STA), such as a "
               "thread of the program's own.";
    }
    if (code == ReenteredCallResult) {
        return "Call from outside the callback, once the first call has returned.";
    }
    if (code == E_POINTER) {
        return "Pass a buffer of at least 128 bytes.";
    }
    if (IsOneOf(code, {E_ACCESSDENIED, static_cast<HRESULT>(WBEM_E_ACCESS_DENIED),
                       static_cast<HRESULT>(WBEM_E_PRIVILEGE_NOT_HELD)})) {
        return "WMI is switched off or denied to this user: have the administrator start the Windows Management "
               "Instrumentation service (winmgmt) and let this user read ROOT\\CIMV2.";
    }
    if (IsOneOf(code, {REGDB_E_CLASSNOTREG, static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE),
                       static_cast<HRESULT>(WBEM_E_PROVIDER_NOT_FOUND)})) {
        return "WMI is missing or damaged on this machine: have the administrator repair it "
               "(winmgmt /verifyrepository).";
    }
    if (IsOneOf(code, {E_OUTOFMEMORY, static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY),
                       HresultFromWin32(ERROR_NOT_ENOUGH_MEMORY)})) {
        return "Memory ran out: close other programs and try again.";
    }
    if (lasting) {
        return "Every call on this machine gives 0 until that changes: show this line to the machine's "
               "administrator.";
    }
    if (!listed) {
        return "The library does not know this code: try again a few times, a few seconds apart; if it keeps "
               "failing, show this line to the machine's administrator.";
    }
    return "Try again in a few seconds, a few times; if it keeps failing, restart the Windows Management "
           "Instrumentation service (winmgmt) or the machine.";
}

const char* BoundReason(CallBound bound) noexcept {
    switch (bound) {
    case CallBound::Turn: return "other calls in this program held the turn until this call's wait was out";
    case CallBound::Instance: return "WMI did not deliver the result within the library's bound";
    case CallBound::Reads: return "the call's reads did not finish within the library's bound";
    case CallBound::None: break;
    }
    return nullptr;
}

}  // namespace

bool IsLastingCallFailure(HRESULT code) noexcept {
    const WmiFailure* listed = FindWmiFailure(code);
    return listed != nullptr && listed->kind == WmiFailureKind::Lasting;
}

CallFailureText DescribeCallFailure(const CallFailure& failure) {
    CallFailureText text;
    text.step = StepName(failure.step);
    if (failure.row < ComponentCount) {
        text.component = ComponentTable[failure.row].name;
    }
    text.code = Hex(failure.code);
    const WmiFailure* listed = FindWmiFailure(failure.code);
    if (listed != nullptr) {
        text.codeName = listed->name;
        text.reason = listed->reason;
    } else if (failure.code == E_UNEXPECTED) {
        text.codeName = "E_UNEXPECTED";
        text.reason = "an unexpected failure";
    } else {
        text.reason = "a code the library does not know";
    }
    if (const char* reason = BoundReason(failure.bound)) {
        text.reason = reason;
    }
    text.lasting = IsLastingCallFailure(failure.code);
    text.action = Action(failure.code, failure.bound, text.lasting, listed != nullptr);

    if (failure.step == CallStep::None) {
        text.line = "GenerateHwid returned 0 with ";
    } else {
        text.line = StepWords(failure.step);
        if (!text.component.empty()) {
            text.line += " for the " + text.component;
        }
        text.line += " failed with ";
    }
    text.line += text.code;
    text.line += " (" + (text.codeName.empty() ? std::string() : text.codeName + ": ") + text.reason + "), ";
    text.line += text.lasting ? "lasting: " : "transient: ";
    text.line += text.action;
    return text;
}

CallFailureText DescribeCallFailureCode(HRESULT code) {
    CallFailure failure;
    failure.code = code;
    return DescribeCallFailure(failure);
}

}  // namespace quorvel
