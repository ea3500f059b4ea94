// What a test can see of a thread's COM.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

namespace quorvel::testsupport {

// "none", "STA", "MTA" or another apartment type's number.
inline std::string ApartmentOfThisThread() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        return "none";
    }
    switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return "STA";
    case APTTYPE_MTA:
        return "MTA";
    default:
        return std::to_string(type);
    }
}

// True when this thread has not entered COM: entering it now is the first
// time. Leaves the thread as it found it.
inline bool ThreadIsOutsideCom() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(result)) {
        CoUninitialize();
    }
    return result == S_OK;
}

}  // namespace quorvel::testsupport
