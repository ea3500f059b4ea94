// hwid: with no arguments, this machine's identifier (on Windows, through
// QuorvelHwidGenerator.dll, loaded the way any host loads it); inspect, the
// texts behind it through the library's own reader; with another
// subcommand, checks of identifiers anywhere.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/hwid/HwidTool.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "QuorvelHwidGenerator.h"
#include "wmi/HwidRun.h"

namespace {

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
        error = "GenerateHwid returned 0: COM could not be entered, WMI could not be reached, failed for now or "
                "did not answer in time (60 s for one result, 120 s for all), or other calls held the turn for "
                "60 s";
    } else {
        hwid.emplace(buffer, sizeof buffer);
    }
    FreeLibrary(library);
    return hwid;
}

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

std::optional<quorvel::tool::MachineInspection> InspectWithLibraryReader(std::string& error) {
    quorvel::tool::MachineInspection inspection{};
    const quorvel::ComponentVisitor keepText = [&inspection](std::size_t row, const quorvel::ComponentText& text) {
        inspection.components[row].text = text;
    };
    UINT codePage = CP_ACP;
    if (quorvel::ReadComponents(quorvel::CreateWbemLocator, keepText, quorvel::LibraryCallBounds, &codePage) != 1) {
        error = "COM could not be entered, or WMI could not be reached, failed for now or did not answer in time "
                "(60 s for one result, 120 s for all)";
        return std::nullopt;
    }
    // The code page the texts were made in: the system's, or where that
    // could not be read, this process's own.
    inspection.codePage = codePage == CP_ACP ? GetACP() : codePage;
    for (quorvel::tool::InspectedComponent& component : inspection.components) {
        component.utf8 = DecodeText(inspection.codePage, component.text);
    }
    return inspection;
}

// The arguments as Windows passed them, UTF-16 (the command line parsed as
// the C runtime parses it), each made UTF-8 once, so that the rules see what
// the Linux program sees: the ANSI argv would map characters the code page
// lacks to look-alikes (fullwidth digits to digits, a fullwidth quotation
// mark to '"'). An unpaired surrogate becomes U+FFFD. Not wmain, which not
// every toolchain's start-up code knows.
std::optional<std::vector<std::string>> Utf8Arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int wideLength = static_cast<int>(wcslen(wide[i]));
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], wideLength, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        if (length > 0) {
            WideCharToMultiByte(CP_UTF8, 0, wide[i], wideLength, argument.data(), length, nullptr, nullptr);
        }
        arguments.push_back(std::move(argument));
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace

int main() {
    // Bytes as they are, both ways: "\n", not "\r\n", wherever the output
    // goes, and standard input neither ended by Ctrl-Z nor with its CR LF
    // made LF, so that "-" reads what the Linux program reads.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    const std::optional<std::vector<std::string>> arguments = Utf8Arguments();
    if (!arguments) {
        std::cerr << "hwid: cannot read the command line (error " << GetLastError() << ")\n";
        return 2;
    }
    std::vector<const char*> pointers;
    for (const std::string& argument : *arguments) {
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    return quorvel::tool::RunHwidTool(static_cast<int>(arguments->size()), pointers.data(), std::cin, std::cout,
                                      std::cerr, {GenerateWithLibrary, InspectWithLibraryReader});
}

#else

#include <csignal>

int main(int argc, char** argv) {
    // A reader that goes away is a write that fails (exit 2, as documented),
    // not a SIGPIPE that ends the program with no message.
    std::signal(SIGPIPE, SIG_IGN);
    return quorvel::tool::RunHwidTool(argc, argv, std::cin, std::cout, std::cerr, {});
}

#endif
