// The built DLL, loaded with LoadLibrary as a host loads it, on the
// machine's real WMI.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelHwidGenerator.h"
#include "identifier/ComponentTable.h"
#include "identifier/HwidParser.h"
#include "identifier/Identifier.h"
#include "testsupport/CanaryBuffer.h"
#include "testsupport/ComponentClass.h"
#include "testsupport/ComState.h"
#include "testsupport/Deadline.h"
#include "testsupport/ProcessCounters.h"
#include "testsupport/RealWmi.h"
#include "wmi/ComOwners.h"

namespace quorvel {
namespace {

using Buffer = testsupport::CanaryBuffer;

class Library {
public:
    Library() : module_(LoadLibraryW(L"QuorvelHwidGenerator.dll")) {}
    ~Library() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE Module() const { return module_; }
    GenerateHwidFunction Function() const {
        return module_ ? reinterpret_cast<GenerateHwidFunction>(
                             reinterpret_cast<void*>(GetProcAddress(module_, "GenerateHwid"))) : nullptr;
    }

private:
    HMODULE module_;
};

class Dll : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QUORVEL_EXPECT_NO_WMI")) {
            GTEST_SKIP() << "WMI is switched off for this run";
        }
        ASSERT_NE(library_.Module(), nullptr) << "LoadLibrary failed: " << GetLastError();
        generateHwid_ = library_.Function();
        ASSERT_NE(generateHwid_, nullptr);
    }

    // Runs one call on a fresh thread that has not entered COM. The result,
    // or -1 when the call left the thread inside COM.
    int CallOnFreshThread(Buffer& buffer) {
        int result = -1;
        std::thread([&] {
            SetLastError(0xDEADBEEF);
            result = generateHwid_(buffer.Data());
            lastError_ = GetLastError();
            if (!testsupport::ThreadIsOutsideCom()) {
                result = -1;
            }
        }).join();
        return result;
    }

    Library library_;
    GenerateHwidFunction generateHwid_ = nullptr;
    // What the thread read from GetLastError right after CallOnFreshThread's call.
    DWORD lastError_ = 0xFFFFFFFF;
};

// The row's text, read by the test's own route: a narrow query of just the
// property, instances fetched in batches, the test's own conversion.
std::string ReadComponentItself(IWbemServices* services, const std::wstring& className, const wchar_t* property,
                                std::size_t index) {
    const auto values = testsupport::ReadAllRealValues(services, className, property);
    if (index >= values.size() || !values[index]) {
        return "";
    }
    const std::wstring& wide = *values[index];
    if (wide.empty()) {
        return "";
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr,
                        nullptr);
    return narrow.substr(0, narrow.find('|'));
}

TEST_F(Dll, WritesTheIdentifierOfThisMachine) {
    Buffer buffer;
    ASSERT_EQ(CallOnFreshThread(buffer), 1);
    EXPECT_EQ(lastError_, static_cast<DWORD>(ERROR_SUCCESS)) << "a 1 leaves the last error 0";
    EXPECT_EQ(buffer.FirstTouchedFrom(HwidLength), buffer.bytes.size()) << "wrote past the identifier";

    const std::string hwid = buffer.Identifier();
    const ParsedHwid parsed = ParseHwid(hwid);
    EXPECT_TRUE(std::holds_alternative<ComponentFields>(parsed))
        << DescribeHwidFormatError(std::get<HwidFormatError>(parsed));

    Buffer again;
    ASSERT_EQ(CallOnFreshThread(again), 1);
    EXPECT_EQ(again.Identifier(), hwid);
}

TEST_F(Dll, EachFieldIsTheDigestOfWhatWmiReports) {
    Buffer buffer;
    ASSERT_EQ(CallOnFreshThread(buffer), 1);
    const std::string hwid = buffer.Identifier();

    ComApartment apartment(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(apartment.Entered());
    const ComPtr<IWbemServices> services = testsupport::ConnectToRealWmi();
    ASSERT_TRUE(services);
    const ParsedHwid parsed = ParseHwid(hwid);
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
    const ComponentFields& fields = std::get<ComponentFields>(parsed);
    for (std::size_t field = 0; field < ComponentCount; ++field) {
        const Component& component = ComponentTable[field];
        const std::string_view className = testsupport::ComponentClass(component);
        const std::string text = ReadComponentItself(services.Get(), std::wstring(className.begin(), className.end()),
                                                     component.property, static_cast<std::size_t>(component.index));
        SCOPED_TRACE(testing::Message() << component.name << ": " << testing::PrintToString(text));
        EXPECT_EQ(fields[field], MakeComponentField(text));
    }
}

TEST_F(Dll, AThreadAlreadyInASingleThreadedApartmentStaysInIt) {
    Buffer buffer;
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(generateHwid_(buffer.Data()), 1);
        EXPECT_EQ(testsupport::ApartmentOfThisThread(), "STA");
        CoUninitialize();
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom()) << "the call left an initialisation behind";
    }).join();
    EXPECT_EQ(buffer.FirstTouchedFrom(HwidLength), buffer.bytes.size());
}

TEST_F(Dll, AThreadInTheMultithreadedApartmentGetsZeroAndStaysThere) {
    Buffer buffer;
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(generateHwid_(buffer.Data()), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_E_CHANGED_MODE));
        EXPECT_EQ(testsupport::ApartmentOfThisThread(), "MTA");
        CoUninitialize();
    }).join();
    EXPECT_EQ(buffer.FirstTouchedFrom(0), buffer.bytes.size());
}

// The last-error value is the calling thread's own: threads whose calls
// end for different reasons at the same time each read their own, after
// the others' calls have set theirs.
TEST_F(Dll, EachThreadReadsTheReasonOfItsOwnCall) {
    // WMI busy for every query of the processor, in this process.
    const testsupport::RealWmiFault busy(testsupport::RealWmiFault::Step::ExecQuery,
                                         static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY), L"Win32_Processor");
    ASSERT_TRUE(busy.Installed());
    struct Caller {
        const char* name;
        bool inMta;
        bool nullBuffer;
        int expectedResult;
        HRESULT expectedCode;
        int result = -1;
        DWORD lastError = 0xFFFFFFFF;
    };
    Caller callers[] = {
        {"multithreaded apartment", true, false, 0, RPC_E_CHANGED_MODE},
        {"WMI busy", false, false, 0, static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY)},
        {"null buffer", false, true, 0, E_POINTER},
    };
    constexpr int Count = static_cast<int>(std::size(callers));
    // Each reads its value only once every call has returned.
    HANDLE allCalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> called{0};
    std::vector<std::thread> threads;
    testsupport::RunWithDeadline("threads failing for different reasons", 60, [&] {
        for (Caller& caller : callers) {
            threads.emplace_back([&] {
                if (caller.inMta && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
                    return;
                }
                Buffer buffer;
                caller.result = generateHwid_(caller.nullBuffer ? nullptr : buffer.Data());
                if (++called == Count) {
                    SetEvent(allCalled);
                }
                WaitForSingleObject(allCalled, INFINITE);
                caller.lastError = GetLastError();
                if (caller.inMta) {
                    CoUninitialize();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    CloseHandle(allCalled);
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        EXPECT_EQ(caller.result, caller.expectedResult);
        EXPECT_EQ(caller.lastError, static_cast<DWORD>(caller.expectedCode));
    }
}

// Wine's WMI crashes or hangs when several apartments query it at once;
// the library's calls take turns, so every thread gets the identifier.
TEST_F(Dll, EightThreadsOfTwentyCallsEachGetTheSameIdentifier) {
    Buffer single;
    ASSERT_EQ(CallOnFreshThread(single), 1);
    const std::string expected = single.Identifier();

    constexpr int ThreadCount = 8;
    constexpr int Calls = 20;
    std::vector<std::string> failures(ThreadCount);
    std::vector<std::thread> threads;
    testsupport::RunWithDeadline("eight threads of twenty calls", 120, [&] {
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int call = 0; call < Calls; ++call) {
                    Buffer buffer;
                    if (generateHwid_(buffer.Data()) != 1) {
                        failures[t] = "call " + std::to_string(call) + " returned 0";
                        return;
                    }
                    if (buffer.Identifier() != expected || buffer.FirstTouchedFrom(HwidLength) != buffer.bytes.size()) {
                        failures[t] = "call " + std::to_string(call) + " wrote " + buffer.Identifier();
                        return;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    for (int t = 0; t < ThreadCount; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

// Hosts that load the library for each check: every FreeLibrary unloads the
// module (its detach entry runs and gives back what the runtime took), and
// the next load starts clean.
TEST(DllUnload, LoadingCallingAndUnloadingAgainAndAgainGivesTheSameIdentifier) {
    ASSERT_EQ(GetModuleHandleW(L"QuorvelHwidGenerator.dll"), nullptr) << "the module is loaded already";
    std::string first;
    for (int cycle = 0; cycle < 25; ++cycle) {
        SCOPED_TRACE(cycle);
        HMODULE module = LoadLibraryW(L"QuorvelHwidGenerator.dll");
        ASSERT_NE(module, nullptr);
        const auto generate = reinterpret_cast<GenerateHwidFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "GenerateHwid")));
        ASSERT_NE(generate, nullptr);
        Buffer buffer;
        int result = 0;
        std::thread([&] { result = generate(buffer.Data()); }).join();
        EXPECT_EQ(result, 1);
        if (cycle == 0) {
            first = buffer.Identifier();
        }
        EXPECT_EQ(buffer.Identifier(), first);
        EXPECT_TRUE(FreeLibrary(module));
        ASSERT_EQ(GetModuleHandleW(L"QuorvelHwidGenerator.dll"), nullptr) << "FreeLibrary left the module loaded";
    }
}

// TLS indexes still free in this process. Taken and given back at once.
int CountFreeTlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
        taken.push_back(index);
    }
    for (const DWORD index : taken) {
        TlsFree(index);
    }
    return static_cast<int>(taken.size());
}

// A host that loads, calls and unloads the library on one thread that
// lives on: each unload must give back what the C++ runtime took for that
// thread, or the host's TLS indexes run out after about a thousand unloads
// and the runtime aborts the process.
TEST(DllUnload, LeavesNoTlsIndexOrHandleBehindOnTheCallingThread) {
    if (std::getenv("QUORVEL_EXPECT_NO_WMI")) {
        GTEST_SKIP() << "WMI is switched off for this run";
    }
    const auto cycle = [] {
        const Library library;
        const GenerateHwidFunction generate = library.Function();
        ASSERT_NE(generate, nullptr);
        Buffer buffer;
        EXPECT_EQ(generate(buffer.Data()), 1);
    };
    for (int warmUp = 0; warmUp < 3; ++warmUp) {
        cycle();
    }
    const int freeTlsIndexes = CountFreeTlsIndexes();
    const DWORD handles = CountHandles();
    constexpr int Cycles = 20;
    for (int i = 0; i < Cycles; ++i) {
        cycle();
    }
    EXPECT_EQ(CountFreeTlsIndexes(), freeTlsIndexes) << "TLS indexes taken by " << Cycles << " unloads";
    EXPECT_EQ(CountHandles(), handles) << "handles left by " << Cycles << " unloads";
}

// FLS indexes still free in this process. Taken and given back at once.
int CountFreeFlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index = FlsAlloc(nullptr); index != FLS_OUT_OF_INDEXES; index = FlsAlloc(nullptr)) {
        taken.push_back(index);
    }
    for (const DWORD index : taken) {
        FlsFree(index);
    }
    return static_cast<int>(taken.size());
}

// Hosts that load the library for each check, a thousand times in one
// process (a hundred under emulation), on a call that succeeds and on one that fails inside WMI, which
// the library throws and catches: the C++ runtime must give back at each
// unload what it took for the call's thread, the throw included. Each cycle
// runs on one thread that outlives every unload and then ends, as the
// process does after it: a runtime that left a callback behind in the
// unloaded module crashes there.
TEST(DllUnload, ManyCyclesLeaveNothingBehindWhetherTheCallSucceedsOrThrows) {
    if (std::getenv("QUORVEL_EXPECT_NO_WMI")) {
        GTEST_SKIP() << "WMI is switched off for this run";
    }
    struct Path {
        const char* name;
        bool throws;
        int result;
    };
    for (const Path& path : {Path{"a successful call", false, 1}, Path{"a call that throws inside", true, 0}}) {
        SCOPED_TRACE(path.name);
        // Every enumeration of the real WMI answers Next with a failure
        // that is only for now, which the library throws and catches inside
        // the call: the call returns 0, through the runtime's exception
        // handling.
        std::optional<testsupport::RealWmiFault> failures;
        if (path.throws) {
            failures.emplace(testsupport::RealWmiFault::Step::Next, WBEM_E_TRANSPORT_FAILURE, L"Win32_");
            ASSERT_TRUE(failures->Installed()) << "cannot make WMI's Next fail";
        }
        constexpr int WarmUp = 3;
        // Fewer where a cycle is emulated (QUORVEL_UNLOAD_CYCLES).
        const char* cyclesSetting = std::getenv("QUORVEL_UNLOAD_CYCLES");
        const int Cycles = cyclesSetting != nullptr && std::atoi(cyclesSetting) > 0 ? std::atoi(cyclesSetting) : 1000;
        // Checked on the thread before it ends, so that what an unload left
        // behind is reported even when the thread's end then crashes.
        std::thread([&] {
            int unexpected = 0;
            const auto cycle = [&] {
                const Library library;
                const GenerateHwidFunction generate = library.Function();
                Buffer buffer;
                if (generate == nullptr || generate(buffer.Data()) != path.result) {
                    ++unexpected;
                }
            };
            for (int i = 0; i < WarmUp; ++i) {
                cycle();
            }
            const int flsBefore = CountFreeFlsIndexes();
            const int tlsBefore = CountFreeTlsIndexes();
            const DWORD handlesBefore = CountHandles();
            const SIZE_T memoryBefore = CountPrivateBytes();
            for (int i = 0; i < Cycles; ++i) {
                cycle();
            }
            EXPECT_EQ(unexpected, 0) << "calls that did not return " << path.result;
            EXPECT_EQ(CountFreeFlsIndexes(), flsBefore) << "free FLS indexes after " << Cycles << " unloads";
            EXPECT_EQ(CountFreeTlsIndexes(), tlsBefore) << "free TLS indexes after " << Cycles << " unloads";
            EXPECT_EQ(CountHandles(), handlesBefore) << "handles after " << Cycles << " unloads";
            // The heaps grow and shrink in steps of pages; what a cycle kept
            // would be as many times its size as there are cycles.
            const SIZE_T memoryAfter = CountPrivateBytes();
            EXPECT_LT(memoryAfter, memoryBefore + 256 * 1024)
                << "committed private memory grew from " << memoryBefore << " to " << memoryAfter << " bytes";
            std::fflush(stdout);
        }).join();
    }
}

TEST_F(Dll, NullBufferGivesZero) { EXPECT_EQ(generateHwid_(nullptr), 0); }

TEST_F(Dll, CarriesItsVersion) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(library_.Module(), path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(testsupport::NarrowAscii(value), QUORVEL_VERSION);
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(testsupport::NarrowAscii(value), "QuorvelHwidGenerator");
}

// Run by CTest with WINEDLLOVERRIDES=wbemprox=d, which takes WMI away.
TEST(WmiUnavailable, GivesZeroAndLeavesTheBufferUntouched) {
    if (!std::getenv("QUORVEL_EXPECT_NO_WMI")) {
        GTEST_SKIP() << "needs WMI switched off (CTest's dll.WmiUnavailable)";
    }
    Library library;
    ASSERT_NE(library.Function(), nullptr);
    Buffer buffer;
    std::thread([&] {
        EXPECT_EQ(library.Function()(buffer.Data()), 0);
        // Wine's WMI switched off: its locator is refused.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
    }).join();
    EXPECT_EQ(buffer.FirstTouchedFrom(0), buffer.bytes.size());
}

}  // namespace
}  // namespace quorvel
