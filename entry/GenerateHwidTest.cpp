// The built DLL, loaded with LoadLibrary as a host loads it, on the
// machine's real WMI.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identifier/Identifier.h"
#include "testsupport/CanaryBuffer.h"
#include "testsupport/ComState.h"
#include "testsupport/RealWmi.h"
#include "wmi/ComOwners.h"

namespace quorvel {
namespace {

using GenerateHwidFunction = int (*)(char*);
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

    // Runs one call on a fresh thread that has not entered COM, and checks
    // that the thread is outside COM again afterwards.
    int CallOnFreshThread(Buffer& buffer) {
        int result = -1;
        std::thread([&] {
            result = generateHwid_(buffer.Data());
            EXPECT_TRUE(testsupport::ThreadIsOutsideCom()) << "the call left COM entered";
        }).join();
        return result;
    }

    Library library_;
    GenerateHwidFunction generateHwid_ = nullptr;
};

// The row's text, read by the test's own route: a narrow query of just the
// property, instances fetched in batches, the test's own conversion.
std::string ReadComponentItself(IWbemServices* services, const wchar_t* className, const wchar_t* property,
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
    EXPECT_EQ(buffer.FirstTouchedFrom(HwidLength), buffer.bytes.size()) << "wrote past the identifier";

    const std::string hwid = buffer.Identifier();
    EXPECT_EQ(hwid.substr(0, 3), "WIN");
    for (std::size_t field = 0; field < ComponentCount; ++field) {
        const std::size_t offset = 3 + field * (FieldWidth + 1);
        if (field != 0) {
            EXPECT_EQ(hwid[offset - 1], '-') << "before field " << field + 1;
        }
        for (std::size_t i = offset; i < offset + FieldWidth; ++i) {
            EXPECT_TRUE(hwid[i] >= '0' && hwid[i] <= '9') << "offset " << i;
        }
    }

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
    struct Row {
        const wchar_t* className;
        const wchar_t* property;
        std::size_t index;
    };
    const Row rows[ComponentCount] = {
        {L"Win32_BaseBoard", L"SerialNumber", 0},    {L"Win32_DiskDrive", L"SerialNumber", 0},
        {L"Win32_Processor", L"Name", 0},            {L"Win32_OperatingSystem", L"SerialNumber", 0},
        {L"Win32_PhysicalMemory", L"SerialNumber", 0}, {L"Win32_NetworkAdapter", L"MACAddress", 1},
    };
    for (std::size_t field = 0; field < ComponentCount; ++field) {
        const Row& row = rows[field];
        const std::string text = ReadComponentItself(services.Get(), row.className, row.property, row.index);
        SCOPED_TRACE(testing::PrintToString(text));
        const ComponentField expected = MakeComponentField(text);
        EXPECT_EQ(hwid.substr(3 + field * (FieldWidth + 1), FieldWidth),
                  std::string(expected.begin(), expected.end()))
            << "field " << field + 1;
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
        EXPECT_EQ(testsupport::ApartmentOfThisThread(), "MTA");
        CoUninitialize();
    }).join();
    EXPECT_EQ(buffer.FirstTouchedFrom(0), buffer.bytes.size());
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
    for (int t = 0; t < ThreadCount; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

// Hosts that load the library for each check: every unload gives back what
// the module's runtime took, and the next load starts clean.
TEST_F(Dll, LoadingCallingAndUnloadingAgainAndAgainGivesTheSameIdentifier) {
    Buffer first;
    ASSERT_EQ(CallOnFreshThread(first), 1);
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
        EXPECT_EQ(buffer.Identifier(), first.Identifier());
        EXPECT_TRUE(FreeLibrary(module));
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
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
    }).join();
    EXPECT_EQ(buffer.FirstTouchedFrom(0), buffer.bytes.size());
}

}  // namespace
}  // namespace quorvel
