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

#include "tools/hwid/MachineSources.h"

namespace {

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
    return quorvel::tool::RunHwidTool(
        static_cast<int>(arguments->size()), pointers.data(), std::cin, std::cout, std::cerr,
        {quorvel::tool::GenerateWithLibrary, [](quorvel::tool::MachineFailure& failure) {
             return quorvel::tool::InspectWithLibraryReader(failure);
         }});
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
