// hwid.exe inspect, run as a user runs it, against the DLL's identifier and
// the machine's real WMI read by the test's own route.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelHwidGenerator.h"
#include "identifier/ComponentTable.h"
#include "identifier/HwidParser.h"
#include "identifier/Identifier.h"
#include "testsupport/RealWmi.h"
#include "tools/hwid/HwidTool.h"
#include "tools/hwid/MachineSources.h"
#include "wmi/ComOwners.h"

namespace quorvel {
namespace {

// Exit code and raw standard output of one finished run. RunHwidExe starts code at ~0u, so a
// process that never ran cannot pass a check for exit code 0.
struct ProcessResult {
    DWORD code;
    std::string out;
};

// hwid.exe from beside this test program, its standard output captured.
ProcessResult RunHwidExe(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe(self, length);
    // The +1 keeps the separator: "C:\t\a.exe" becomes "C:\t\" plus the new name. With no
    // separator, npos + 1 wraps to 0 and the bare name is left.
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"hwid.exe";

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    // The child needs only the write end, so the read end is taken out of what CreateProcessW lets
    // it inherit.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The quotes keep a path with spaces together as the child's first argument. The string must
    // be a writable one, because CreateProcessW may change the command line in place.
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    const BOOL started =
        CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // ReadFile sees the end of the output only when every write handle is closed. With this copy
    // left open, the loop below would wait forever after the child had exited.
    CloseHandle(writeEnd);
    ProcessResult result{~0u, ""};
    EXPECT_TRUE(started) << "cannot start hwid.exe: error " << GetLastError();
    if (started) {
        char chunk[4096];
        DWORD read = 0;
        // The pipe is drained before the wait for the process. In the other order, a child with
        // more output than the pipe holds would block on its write while this side waited for it
        // to exit.
        while (ReadFile(readEnd, chunk, sizeof chunk, &read, nullptr) && read > 0) {
            result.out.append(chunk, read);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

// The identifier from the DLL itself, called on a thread outside COM.
std::string IdentifierFromDll() {
    const HMODULE library = LoadLibraryW(L"QuorvelHwidGenerator.dll");
    EXPECT_NE(library, nullptr) << "LoadLibrary failed: " << GetLastError();
    if (!library) {
        return "";
    }
    const auto generateHwid = reinterpret_cast<GenerateHwidFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")));
    char buffer[HwidLength] = {};
    int result = 0;
    // A new thread has entered no COM apartment. The join comes before FreeLibrary, so the call is
    // over and buffer and result are written before the DLL can go. A missing export leaves 0,
    // which fails the check below.
    std::thread([&] { result = generateHwid ? generateHwid(buffer) : 0; }).join();
    FreeLibrary(library);
    EXPECT_EQ(result, 1);
    return std::string(buffer, sizeof buffer);
}

// Converts in two calls, the first only measuring. The length is passed explicitly, so no
// terminator is counted; an empty string returns early because the API rejects a length of 0.
std::string ConvertWide(UINT codePage, const std::wstring& wide) {
    if (wide.empty()) {
        return "";
    }
    const int wideLength = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), wideLength, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// The casts matter where char is signed: byte 0xC4 would be negative and index outside Digits. As
// unsigned it gives 12 and 4, so "C4".
std::string HexOf(const std::string& bytes) {
    std::ostringstream hex;
    for (const char c : bytes) {
        static constexpr char Digits[] = "0123456789ABCDEF";
        hex << Digits[static_cast<unsigned char>(c) >> 4] << Digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex.str();
}

TEST(HwidExe, InspectShowsTheFieldsOfTheDllsIdentifier) {
    const std::string hwid = IdentifierFromDll();
    const ParsedHwid parsedHwid = ParseHwid(hwid);
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsedHwid)) << hwid;
    const ComponentFields& fields = std::get<ComponentFields>(parsedHwid);
    const auto fieldOf = [&fields](std::size_t row) { return std::string(fields[row].begin(), fields[row].end()); };

    const ProcessResult json = RunHwidExe(L"inspect --json");
    ASSERT_EQ(json.code, 0u);
    // With exceptions turned off, bad JSON yields a discarded value that is not an object, so the
    // next check fails and shows the output.
    const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << json.out;
    EXPECT_EQ(parsed["codePage"], GetACP());
    EXPECT_EQ(parsed["hwid"], hwid);
    ASSERT_EQ(parsed["components"].size(), ComponentCount);
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        EXPECT_EQ(parsed["components"][row]["field"], fieldOf(row)) << ComponentTable[row].key;
    }

    const ProcessResult text = RunHwidExe(L"inspect");
    ASSERT_EQ(text.code, 0u);
    std::istringstream lines(text.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "texts in ANSI code page " + std::to_string(GetACP()));
    for (std::size_t row = 0; row < ComponentCount && std::getline(lines, line); ++row) {
        // Only the part up to the opening quote is compared, since the text after it depends on
        // the machine.
        const std::string start = std::string(ComponentTable[row].name) + ": " + fieldOf(row) + "  \"";
        EXPECT_EQ(line.substr(0, start.size()), start);
    }
}

TEST(HwidExe, InspectShowsTheProcessorNameThatWmiReports) {
    std::wstring name;
    {
        // Declared first in the block, so it is destroyed last, after the services pointer has
        // been released. The name is copied out for use after COM is left.
        ComApartment apartment(COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(apartment.Entered());
        const ComPtr<IWbemServices> services = testsupport::ConnectToRealWmi();
        ASSERT_TRUE(services);
        const auto values = testsupport::ReadAllRealValues(services.Get(), L"Win32_Processor", L"Name");
        ASSERT_FALSE(values.empty());
        ASSERT_TRUE(values[0].has_value());
        name = *values[0];
    }
    ASSERT_EQ(name.find(L'|'), std::wstring::npos) << "a processor name with \"|\" is cut; this test reads it whole";

    const ProcessResult json = RunHwidExe(L"inspect --json");
    ASSERT_EQ(json.code, 0u);
    const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << json.out;
    const nlohmann::json& processor = parsed["components"][2];
    ASSERT_EQ(processor["key"], "processor");
    // The same name in two encodings: hex shows its bytes in the ANSI code page, text is UTF-8.
    // "Intel" would begin the hex with 496E74656C.
    EXPECT_EQ(processor["hex"], HexOf(ConvertWide(CP_ACP, name)));
    EXPECT_EQ(processor["text"], ConvertWide(CP_UTF8, name));
}

// A locator that real COM cannot make: a class that no one registered.
HRESULT MakeUnregisteredLocator(IWbemLocator** locator) {
    const GUID nobody = {0x6b1f3c2a, 0x52e4, 0x4c1d, {0x9a, 0x57, 0x1e, 0x0c, 0x7b, 0x3d, 0x88, 0x21}};
    return CoCreateInstance(nobody, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                            reinterpret_cast<void**>(locator));
}

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// inspect, text or JSON, reading through the library's reader on a thread
// of its own (in the multithreaded apartment when asked), with the given
// locator and bounds.
ToolRun RunInspect(bool json, bool inMta, LocatorFactory makeLocator, const CallBounds& bounds) {
    ToolRun run;
    std::thread([&] {
        if (inMta && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            return;
        }
        const tool::MachineSources sources = {
            nullptr, [&](tool::MachineFailure& failure) {
                return tool::InspectWithLibraryReader(failure, makeLocator, bounds);
            }};
        std::vector<const char*> argv = {"hwid", "inspect"};
        if (json) {
            argv.push_back("--json");
        }
        std::istringstream in;
        std::ostringstream out, err;
        run.code = tool::RunHwidTool(static_cast<int>(argv.size()), argv.data(), in, out, err, sources);
        run.out = out.str();
        run.err = err.str();
        if (inMta) {
            CoUninitialize();
        }
    }).join();
    return run;
}

// When the reads fail, inspect names the step, the code in hexadecimal with
// its name, whether it lasts and what to do: in its one line on standard
// error, and in --json as fields of its object, for a thread in the
// multithreaded apartment, a WMI that is not installed and a provider that
// never answers, on the real WMI.
TEST(HwidExe, InspectNamesTheStepAndCodeOfAFailure) {
    const testsupport::RealWmiFault hung(testsupport::RealWmiFault::Step::Next, WBEM_S_TIMEDOUT, L"Win32_Processor");
    ASSERT_TRUE(hung.Installed());
    constexpr CallBounds Short = {{2, 500}, 2000, 500};
    const struct {
        const char* name;
        bool inMta;
        LocatorFactory locator;
        const char* step;
        const char* component;  // null for none
        const char* code;
        const char* codeName;
        const char* kind;
        const char* action;
    } cases[] = {
        {"multithreaded apartment", true, CreateWbemLocator, "CoInitializeEx", nullptr, "0x80010106",
         "RPC_E_CHANGED_MODE", "lasting", "Call from a thread that has not entered COM"},
        {"no WMI", false, MakeUnregisteredLocator, "CoCreateInstance", nullptr, "0x80040154", "REGDB_E_CLASSNOTREG",
         "lasting", "WMI is missing or damaged"},
        {"timeout", false, CreateWbemLocator, "Next", "processor name", "0x800705B4",
         "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", "transient", "Try again in a few minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun text = RunInspect(false, c.inMta, c.locator, Short);
        EXPECT_EQ(text.code, 1);
        EXPECT_EQ(text.out, "");
        const std::string start = "hwid: cannot read this machine's components: ";
        EXPECT_EQ(text.err.rfind(start, 0), 0u) << text.err;
        EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << "one line: " << text.err;
        for (const std::string& part : {std::string(c.step), std::string(c.code) + " (" + c.codeName + ": ",
                                       std::string(", ") + c.kind + ": " + c.action}) {
            EXPECT_NE(text.err.find(part), std::string::npos) << part << " not in " << text.err;
        }
        if (c.component != nullptr) {
            EXPECT_NE(text.err.find(std::string("for the ") + c.component), std::string::npos) << text.err;
        }

        const ToolRun json = RunInspect(true, c.inMta, c.locator, Short);
        EXPECT_EQ(json.code, 1);
        EXPECT_EQ(json.err, text.err);
        const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << json.out;
        EXPECT_EQ(parsed["schema"], 1);
        EXPECT_EQ(parsed["error"], text.err.substr(6, text.err.size() - 7));
        EXPECT_EQ(parsed["step"], c.step);
        EXPECT_EQ(parsed["component"], c.component != nullptr ? nlohmann::json(c.component) : nlohmann::json());
        EXPECT_EQ(parsed["code"], c.code);
        EXPECT_EQ(parsed["codeName"], c.codeName);
        EXPECT_EQ(parsed["kind"], c.kind);
        EXPECT_EQ(parsed["action"].get<std::string>().rfind(c.action, 0), 0u) << parsed["action"];
        EXPECT_FALSE(parsed["reason"].get<std::string>().empty());
    }
}

}  // namespace
}  // namespace quorvel
