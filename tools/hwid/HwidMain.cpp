// hwid: with no arguments, this machine's identifier (on Windows, through
// QuorvelHwidGenerator.dll, loaded the way any host loads it); inspect, the
// texts behind it through the library's own reader; with another
// subcommand, checks of identifiers anywhere.
#include <iostream>

#include "tools/hwid/HwidTool.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "tools/hwid/MachineSources.h"

int main(int argc, char** argv) {
    // "\n", not "\r\n": the same bytes wherever the output goes.
    _setmode(_fileno(stdout), _O_BINARY);
    return quorvel::tool::RunHwidTool(
        argc, argv, std::cin, std::cout, std::cerr,
        {quorvel::tool::GenerateWithLibrary, [](quorvel::tool::MachineFailure& failure) {
             return quorvel::tool::InspectWithLibraryReader(failure);
         }});
}

#else

int main(int argc, char** argv) {
    return quorvel::tool::RunHwidTool(argc, argv, std::cin, std::cout, std::cerr, {});
}

#endif
