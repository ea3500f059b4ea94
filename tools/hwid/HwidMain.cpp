// hwid: prints this machine's hardware identifier, loading the library the
// way any host does.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "QuorvelHwidGenerator.h"

int main() {
    HMODULE library = LoadLibraryW(L"QuorvelHwidGenerator.dll");
    if (!library) {
        std::fprintf(stderr, "hwid: cannot load QuorvelHwidGenerator.dll (error %lu)\n", GetLastError());
        return 1;
    }
    using GenerateHwidFunction = int (*)(char*);
    const auto generateHwid = reinterpret_cast<GenerateHwidFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")));
    if (!generateHwid) {
        std::fprintf(stderr, "hwid: QuorvelHwidGenerator.dll does not export GenerateHwid\n");
        return 1;
    }
    char hwid[QUORVEL_HWID_LENGTH + 1];
    if (generateHwid(hwid) != 1) {
        std::fprintf(stderr,
                     "hwid: no identifier: COM could not be entered or WMI could not be reached\n");
        return 1;
    }
    hwid[QUORVEL_HWID_LENGTH] = '\0';
    // "\n", not "\r\n": the same bytes wherever the output goes.
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("%s\n", hwid);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
