// A host of the library, built twice: once with a manifest that makes
// UTF-8 the process's ANSI code page (activeCodePage), once without. Each
// prints its own code page and three identifiers: through the library's
// run on a fake WMI whose board serial number holds a character outside
// ASCII, the same texts converted in the process's own code page (what the
// library made before it read the system's), and the DLL's on the real WMI.
// Two hosts on one machine must print the same library identifiers.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "QuorvelHwidGenerator.h"
#include "wmi/HwidRun.h"
#include "identifier/ComponentTable.h"
#include "testsupport/FakeWmi.h"

namespace {

using quorvel::testsupport::FakeWmi;

FakeWmi* wmi = nullptr;

HRESULT MakeFakeLocator(IWbemLocator** locator) {
    *locator = wmi->NewLocator();
    return S_OK;
}

// Row 1's text is the one outside ASCII.
std::wstring ValueOf(std::size_t row, std::size_t instance) {
    return row == 0 && instance == 0 ? L"caf\u00e9 \u00c4\u00df" : L"SN-" + std::to_wstring(row * 10 + instance);
}

std::string Identifier(const char* buffer) { return {buffer, quorvel::HwidLength}; }

std::string ThroughTheLibrary() {
    FakeWmi fake;
    for (std::size_t row = 0; row < quorvel::ComponentCount; ++row) {
        const std::string_view query = quorvel::ComponentTable[row].query;
        fake.SetInstances({query.begin(), query.end()}, quorvel::ComponentTable[row].property,
                          {ValueOf(row, 0), ValueOf(row, 1)});
    }
    wmi = &fake;
    char buffer[quorvel::HwidLength];
    std::string hwid = "none";
    std::thread([&] {
        if (quorvel::RunGenerateHwid(buffer, MakeFakeLocator, quorvel::LibraryCallBounds) == 1) {
            hwid = Identifier(buffer);
        }
    }).join();
    return hwid;
}

std::string InOwnCodePage() {
    quorvel::ComponentFields fields;
    for (std::size_t row = 0; row < quorvel::ComponentCount; ++row) {
        const std::wstring value = ValueOf(row, static_cast<std::size_t>(quorvel::ComponentTable[row].index));
        const int size = WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()), text.data(), size, nullptr,
                            nullptr);
        fields[row] = quorvel::MakeComponentField(text);
    }
    const quorvel::Hwid hwid = quorvel::ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

std::string FromTheDll() {
    const HMODULE library = LoadLibraryW(L"QuorvelHwidGenerator.dll");
    if (library == nullptr) {
        return "none";
    }
    const auto generate = reinterpret_cast<GenerateHwidFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")));
    char buffer[QUORVEL_HWID_LENGTH];
    std::string hwid = "none";
    std::thread([&] {
        if (generate != nullptr && generate(buffer) == 1) {
            hwid = Identifier(buffer);
        }
    }).join();
    FreeLibrary(library);
    return hwid;
}

}  // namespace

int main() {
    std::printf("process code page: %u\n", GetACP());
    std::printf("library: %s\n", ThroughTheLibrary().c_str());
    std::printf("own code page: %s\n", InOwnCodePage().c_str());
    std::printf("dll: %s\n", FromTheDll().c_str());
    return 0;
}
