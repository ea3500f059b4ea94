#include "tools/hwid/MachineSources.h"

#include <windows.h>

#include "QuorvelHwidGenerator.h"
#include "wmi/CallFailure.h"

namespace quorvel::tool {
namespace {

// Text in the code page as UTF-8; bytes the code page does not map become
// U+FFFD, as MultiByteToWideChar makes them.
std::string DecodeText(UINT codePage, const std::string& text) {
    if (text.empty()) {
        return "";
    }
    const int length = static_cast<int>(text.size());
    const int wideLength = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), wideLength);
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::optional<std::string> GenerateWithLibrary(std::string& error) {
    // Beside hwid.exe or in System32, never the current folder or PATH.
    HMODULE library = LoadLibraryExW(L"QuorvelHwidGenerator.dll", nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
        error = "cannot load QuorvelHwidGenerator.dll (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    const auto generateHwid = reinterpret_cast<GenerateHwidFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")));
    std::optional<std::string> hwid;
    char buffer[QUORVEL_HWID_LENGTH];
    if (!generateHwid) {
        error = "QuorvelHwidGenerator.dll does not export GenerateHwid";
    } else if (generateHwid(buffer) != 1) {
        // At once, before anything else can set it.
        const DWORD reason = GetLastError();
        error = DescribeCallFailureCode(static_cast<HRESULT>(reason)).line;
    } else {
        hwid.emplace(buffer, sizeof buffer);
    }
    FreeLibrary(library);
    return hwid;
}

std::optional<MachineInspection> InspectWithLibraryReader(MachineFailure& failure, LocatorFactory makeLocator,
                                                          const CallBounds& bounds) {
    MachineInspection inspection{};
    const ComponentVisitor keepText = [&inspection](std::size_t row, const ComponentText& text) {
        inspection.components[row].text = text;
    };
    UINT codePage = CP_ACP;
    CallFailure why;
    if (ReadComponents(makeLocator, keepText, bounds, &codePage, &why) != 1) {
        const CallFailureText text = DescribeCallFailure(why);
        failure = {text.line, text.step, text.component, text.code, text.codeName, text.reason, text.lasting,
                   text.action};
        return std::nullopt;
    }
    // The code page the texts were made in: the system's, or where that
    // could not be read, this process's own.
    inspection.codePage = codePage == CP_ACP ? GetACP() : codePage;
    for (InspectedComponent& component : inspection.components) {
        component.utf8 = DecodeText(inspection.codePage, component.text);
    }
    return inspection;
}

}  // namespace quorvel::tool
