// hwid: with no arguments, this machine's identifier (on Windows, through
// QuorvelHwidGenerator.dll, loaded the way any host loads it); with a
// subcommand, checks of identifiers anywhere.
#include <iostream>

#include "tools/hwid/HwidTool.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "QuorvelHwidGenerator.h"

namespace {

std::optional<std::string> GenerateWithLibrary(std::string& error) {
    HMODULE library = LoadLibraryW(L"QuorvelHwidGenerator.dll");
    if (!library) {
        error = "cannot load QuorvelHwidGenerator.dll (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    using GenerateHwidFunction = int (*)(char*);
    const auto generateHwid = reinterpret_cast<GenerateHwidFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")));
    std::optional<std::string> hwid;
    char buffer[QUORVEL_HWID_LENGTH];
    if (!generateHwid) {
        error = "QuorvelHwidGenerator.dll does not export GenerateHwid";
    } else if (generateHwid(buffer) != 1) {
        error = "GenerateHwid returned 0: COM could not be entered or WMI could not be reached";
    } else {
        hwid.emplace(buffer, sizeof buffer);
    }
    FreeLibrary(library);
    return hwid;
}

}  // namespace

int main(int argc, char** argv) {
    // "\n", not "\r\n": the same bytes wherever the output goes.
    _setmode(_fileno(stdout), _O_BINARY);
    return quorvel::tool::RunHwidTool(argc, argv, std::cin, std::cout, std::cerr, GenerateWithLibrary);
}

#else

int main(int argc, char** argv) {
    return quorvel::tool::RunHwidTool(argc, argv, std::cin, std::cout, std::cerr, nullptr);
}

#endif
