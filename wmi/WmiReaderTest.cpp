#include "wmi/WmiReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/AllocationFailure.h"
#include "testsupport/FakeWmi.h"
#include "testsupport/RealWmi.h"

namespace quorvel {
namespace {

using namespace std::string_literals;
using testsupport::FakeInstance;
using testsupport::FakeQuery;
using testsupport::FakeValue;
using testsupport::FakeWmi;

const wchar_t* const Query = L"SELECT * FROM Win32_BaseBoard";
const wchar_t* const Property = L"SerialNumber";

FakeInstance WithValue(FakeValue value) { return {{{Property, std::move(value)}}}; }
FakeInstance WithSerial(const wchar_t* serial) { return WithValue(FakeValue::String(serial)); }

// The library's own wait, and a short one for WMI that is slow or hung.
constexpr WmiWait LibraryWait = {1000, 60000};
constexpr WmiWait ShortWait = {2, 1000};

// Runs one read against a fake services handle that the test owns.
struct FakeRead {
    FakeWmi wmi;
    WmiWait wait = LibraryWait;
    ComponentText Run(std::int32_t index) {
        IWbemServices* services = wmi.NewServices();
        ComponentText text;
        try {
            text = QueryWmiProperty(services, Query, Property, index, wait, CP_ACP);
        } catch (...) {
            services->Release();
            throw;
        }
        services->Release();
        return text;
    }
};

TEST(QueryWmiProperty, ReturnsTheSelectedInstancesTextAndReleasesEverything) {
    struct Case {
        const char* name;
        FakeQuery query;
        std::int32_t index;
        std::string text;
        std::size_t nextCalls;
    };
    const Case cases[] = {
        {"query fails, enumerator returned", {static_cast<HRESULT>(WBEM_E_FAILED), true, {WithSerial(L"A")}}, 0, "", 0},
        {"query fails, no enumerator", {static_cast<HRESULT>(WBEM_E_INVALID_CLASS), false, {}}, 0, "", 0},
        {"query succeeds, no enumerator", {WBEM_S_NO_ERROR, false, {}}, 0, "", 0},
        {"no instance", {WBEM_S_NO_ERROR, true, {}}, 0, "", 1},
        {"fewer instances than the index", {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(L"B")}}, 3, "", 3},
        {"index 1 of exactly one", {WBEM_S_NO_ERROR, true, {WithSerial(L"A")}}, 1, "", 2},
        {"negative index walks everything",
         {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(L"B"), WithSerial(L"C")}}, -1, "", 4},
        {"first instance", {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(L"B")}}, 0, "A", 1},
        {"second of three, rest unread",
         {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(L" B "), WithSerial(L"C")}}, 1, " B ", 2},
        {"query result S_FALSE counts as success", {WBEM_S_FALSE, true, {WithSerial(L"A")}}, 0, "A", 1},
        {"Next's result is not what counts",
         {WBEM_S_NO_ERROR, true, {{{{Property, FakeValue::String(L"A")}}, WBEM_S_TIMEDOUT}}}, 0, "A", 1},
        {"an instance delivered with a transient failure still counts",
         {WBEM_S_NO_ERROR, true, {{{{Property, FakeValue::String(L"A")}}, RPC_E_DISCONNECTED}}}, 0, "A", 1},
        {"VT_NULL", {WBEM_S_NO_ERROR, true, {WithValue(FakeValue::Null())}}, 0, "", 1},
        {"VT_I4", {WBEM_S_NO_ERROR, true, {WithValue(FakeValue::Integer())}}, 0, "", 1},
        {"VT_UNKNOWN, cleared with the VARIANT", {WBEM_S_NO_ERROR, true, {WithValue(FakeValue::Object())}}, 0, "", 1},
        {"Get fails", {WBEM_S_NO_ERROR, true, {WithValue(FakeValue::GetFails())}}, 0, "", 1},
        {"property missing", {WBEM_S_NO_ERROR, true, {FakeInstance{}}}, 0, "", 1},
        {"empty string", {WBEM_S_NO_ERROR, true, {WithSerial(L"")}}, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRead read;
        read.wmi.SetQuery(Query, c.query);
        EXPECT_EQ(read.Run(c.index), c.text);
        EXPECT_EQ(read.wmi.Unreleased(), "");
        EXPECT_LE(read.wmi.Log().mostInstancesHeld, 1);
        EXPECT_EQ(read.wmi.Log().nextCalls.size(), c.nextCalls);
    }
}

// A step that only failed for now must not pass for what the machine has;
// a step that fails for good gives empty text, the same on every call.
TEST(QueryWmiProperty, TransientFailuresThrowAndLastingOnesGiveEmptyText) {
    enum class Step { ExecQuery, Next, Get };
    const auto scriptFailing = [](Step step, HRESULT result) {
        switch (step) {
        case Step::ExecQuery:
            return FakeQuery{result, true, {WithSerial(L"A")}};
        case Step::Next:
            // One instance, index 1: the second Next delivers nothing.
            return FakeQuery{WBEM_S_NO_ERROR, true, {WithSerial(L"A")}, result};
        case Step::Get:
            break;
        }
        return FakeQuery{WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithValue(FakeValue::GetFails(result))}};
    };
    const struct {
        Step step;
        const char* name;
    } steps[] = {{Step::ExecQuery, "ExecQuery"}, {Step::Next, "Next"}, {Step::Get, "Get"}};

    // Codes of no certain meaning, which the table leaves out: they keep
    // giving empty text, as they always have.
    const HRESULT unlisted[] = {
        static_cast<HRESULT>(WBEM_E_FAILED),
        E_FAIL,
        static_cast<HRESULT>(WBEM_E_PROVIDER_LOAD_FAILURE),
    };
    std::size_t known = 0;
    const WmiFailure* table = ListWmiFailures(known);
    std::vector<WmiFailure> failures(table, table + known);
    for (const HRESULT result : unlisted) {
        EXPECT_EQ(FindWmiFailure(result), nullptr) << "0x" << std::hex << result << " is listed";
        failures.push_back({result, WmiFailureKind::Lasting, "", "not listed"});
    }
    for (const auto& step : steps) {
        for (const WmiFailure& failure : failures) {
            SCOPED_TRACE(testing::Message() << step.name << " fails with 0x" << std::hex << failure.result << " ("
                                            << failure.reason << ")");
            FakeRead read;
            read.wmi.SetQuery(Query, scriptFailing(step.step, failure.result));
            if (failure.kind == WmiFailureKind::Transient) {
                EXPECT_TRUE(IsTransientWmiResult(failure.result));
                try {
                    read.Run(1);
                    ADD_FAILURE() << "no TransientWmiFailure";
                } catch (const TransientWmiFailure& thrown) {
                    EXPECT_EQ(thrown.Result(), failure.result);
                }
            } else {
                EXPECT_FALSE(IsTransientWmiResult(failure.result));
                EXPECT_EQ(read.Run(1), "");
            }
            EXPECT_EQ(read.wmi.Unreleased(), "");
        }
    }
    // Success codes are never failures, whatever their value.
    EXPECT_FALSE(IsTransientWmiResult(S_OK));
    EXPECT_FALSE(IsTransientWmiResult(WBEM_S_FALSE));
}

// WBEM_S_TIMEDOUT with nothing means "not yet": a slow provider is waited
// for, a slice at a time, and gives the same text as a quick one; taken for
// the end of the enumeration it would give empty text, another machine's
// identifier. One that never delivers makes the read give up after the
// wait, as a transient failure, with everything released.
TEST(QueryWmiProperty, WaitsForASlowInstanceAndGivesUpOnAHungOne) {
    const auto slow = [](const wchar_t* serial, int timeouts) {
        FakeInstance instance = WithSerial(serial);
        instance.timeoutsBefore = timeouts;
        return instance;
    };
    struct Case {
        const char* name;
        FakeQuery query;
        std::int32_t index;
        std::string text;  // empty: the read gives up
    };
    const Case cases[] = {
        {"one slice before the first", {WBEM_S_NO_ERROR, true, {slow(L"A", 1)}}, 0, "A"},
        {"three slices before the first", {WBEM_S_NO_ERROR, true, {slow(L"A", 3)}}, 0, "A"},
        {"many slices before the first", {WBEM_S_NO_ERROR, true, {slow(L"A", 25)}}, 0, "A"},
        {"slices before each of two", {WBEM_S_NO_ERROR, true, {slow(L"A", 3), slow(L"B", 3)}}, 1, "B"},
        {"hangs before the first", {WBEM_S_NO_ERROR, true, {}, WBEM_S_FALSE, true}, 0, ""},
        {"hangs before the second", {WBEM_S_NO_ERROR, true, {WithSerial(L"A")}, WBEM_S_FALSE, true}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRead read;
        read.wait = ShortWait;
        read.wmi.SetQuery(Query, c.query);
        const ULONGLONG start = GetTickCount64();
        if (c.text.empty()) {
            try {
                read.Run(c.index);
                ADD_FAILURE() << "the read did not give up";
            } catch (const TransientWmiFailure& failure) {
                EXPECT_EQ(failure.Result(), BoundReachedResult);
                EXPECT_EQ(failure.Step(), WmiStep::Next);
                EXPECT_EQ(failure.Bound(), WmiBound::Instance);
            }
            EXPECT_GE(GetTickCount64() - start, ShortWait.totalMilliseconds) << "gave up before the wait was out";
        } else {
            EXPECT_EQ(read.Run(c.index), c.text);
        }
        EXPECT_EQ(read.wmi.Unreleased(), "");
        for (const testsupport::FakeWmiLog::NextCall& next : read.wmi.Log().nextCalls) {
            EXPECT_GT(next.timeout, 0);
            EXPECT_LE(next.timeout, static_cast<LONG>(ShortWait.sliceMilliseconds));
        }
    }
}

TEST(QueryWmiProperty, PassesTheDocumentedArguments) {
    FakeRead read;
    read.wmi.SetQuery(Query, {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(L"B")}});
    EXPECT_EQ(read.Run(1), "B");

    ASSERT_EQ(read.wmi.Log().execQueryCalls.size(), 1u);
    const testsupport::FakeWmiLog::ExecQueryCall& exec = read.wmi.Log().execQueryCalls[0];
    EXPECT_EQ(exec.language, L"WQL");
    EXPECT_EQ(exec.query, Query);
    EXPECT_EQ(exec.flags, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY);
    EXPECT_FALSE(exec.withContext);
    // A second at a time, never without a limit.
    for (const testsupport::FakeWmiLog::NextCall& next : read.wmi.Log().nextCalls) {
        EXPECT_EQ(next.timeout, 1000);
        EXPECT_EQ(next.count, 1u);
    }
    EXPECT_EQ(read.wmi.Log().getCalls, std::vector<std::wstring>{Property});
    // The first instance is let go before the second is fetched, the
    // enumerator after the last; the services handle is the test's own.
    EXPECT_EQ(read.wmi.Log().finalReleases,
              (std::vector<std::string>{"instance", "instance", "enumerator", "services"}));
}

TEST(QueryWmiProperty, ReportsExhaustedMemoryWithEverythingReleased) {
    // Long enough that the text cannot live inside the string object.
    const std::wstring serial(64, L'S');
    bool sawFailure = false;
    bool sawBstrFailure = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FakeRead read;
        read.wmi.SetQuery(Query, {WBEM_S_NO_ERROR, true, {WithSerial(L"A"), WithSerial(serial.c_str())}});
        testsupport::FailNthAllocation failure(n);
        try {
            const ComponentText text = read.Run(1);
            ASSERT_FALSE(failure.Failed()) << "a failed allocation was absorbed";
            EXPECT_EQ(text, std::string(64, 'S'));
            EXPECT_EQ(read.wmi.Unreleased(), "");
            break;
        } catch (const std::bad_alloc&) {
            sawFailure = true;
            sawBstrFailure = sawBstrFailure || failure.FailedInComAllocator();
        }
        EXPECT_EQ(read.wmi.Unreleased(), "");
        ASSERT_LT(n, 100);
    }
    EXPECT_TRUE(sawFailure);
    // SysAllocString returning null, for the query and for "WQL", must not
    // pass for an empty string. (Needs OANOCACHE=1, or the BSTR cache
    // serves them without allocating.)
    EXPECT_TRUE(sawBstrFailure);
}

ComponentText TextOf(const std::wstring& value) {
    BSTR bstr = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    ComponentText text = BstrToText(bstr, SystemAnsiCodePage());
    SysFreeString(bstr);
    return text;
}

TEST(BstrToText, CutsAtTheFirstBarAndKeepsEverythingElse) {
    struct Case {
        std::wstring value;
        std::string text;
    };
    const Case cases[] = {
        {L"ABC|DEF", "ABC"},
        {L"|ABC", ""},
        {L"A|B|C", "A"},
        {L"  SN 0001  ", "  SN 0001  "},
        {L"aB:cD", "aB:cD"},
        {L"A\0B"s, "A\0B"s},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(TextOf(c.value), c.text);
    }
    EXPECT_EQ(BstrToText(nullptr, CP_ACP), "");
}

// Stored identifiers depend on exactly this conversion: the code page's
// best-fit mapping stays on, and the cut is made on the converted bytes, so
// a character that maps to "|" cuts the text too.
TEST(BstrToText, ConvertsToTheAnsiCodePageWithItsBestFitAndCutsAfterwards) {
    // The expectations are code page 1252's; under Wine that is the code
    // page of the C, C.UTF-8 and English locales.
    ASSERT_EQ(SystemAnsiCodePage(), 1252u) << "these expectations are for the ANSI code page 1252";
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(SystemAnsiCodePage(), &info));
    const std::string defaultChar(reinterpret_cast<const char*>(info.DefaultChar));
    ASSERT_EQ(defaultChar, "?");

    struct Case {
        const char* name;
        std::wstring value;
        std::string text;
    };
    const Case cases[] = {
        {"in the code page", L"\u00e9", "\xE9"},
        {"in the code page above 0x7F", L"\u20ac", "\x80"},
        {"outside it, no best fit: the default character", L"A\u4e2dB", "A" + defaultChar + "B"},
        {"best fit: A with macron becomes A", L"\u0100BC", "ABC"},
        {"best fit to \"|\" cuts", L"AB\uff5cCD", "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(c.value), c.text);
    }
}

// The code page given is the one converted to: the system's, whatever the
// host's own is.
TEST(BstrToText, ConvertsToTheCodePageItIsGiven) {
    BSTR bstr = SysAllocString(L"caf\u00e9");
    EXPECT_EQ(BstrToText(bstr, 1252), "caf\xE9");
    EXPECT_EQ(BstrToText(bstr, CP_UTF8), "caf\xC3\xA9");
    EXPECT_EQ(BstrToText(bstr, 850), "caf\x82");
    SysFreeString(bstr);
}

// What every process without a code-page manifest has as its ANSI code
// page, read where the system keeps it.
TEST(SystemAnsiCodePage, IsTheRegistrysAcpValue) {
    wchar_t value[16] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"ACP",
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(SystemAnsiCodePage(), static_cast<UINT>(std::wcstoul(value, nullptr, 10)));
    // This test program has no manifest: its own is the system's.
    EXPECT_EQ(SystemAnsiCodePage(), GetACP());
}

class RealWmi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(apartment_.Entered());
        services_ = testsupport::ConnectToRealWmi();
        ASSERT_TRUE(services_);
    }
    ComApartment apartment_{COINIT_APARTMENTTHREADED};
    ComPtr<IWbemServices> services_;
};

TEST_F(RealWmi, ReadsTheOperatingSystemsSerialNumber) {
    const auto values = testsupport::ReadAllRealValues(services_.Get(), L"Win32_OperatingSystem", L"SerialNumber");
    ASSERT_EQ(values.size(), 1u);
    ASSERT_TRUE(values[0].has_value());
    EXPECT_EQ(QueryWmiProperty(services_.Get(), L"SELECT * FROM Win32_OperatingSystem", L"SerialNumber", 0, LibraryWait,
                               SystemAnsiCodePage()),
              testsupport::NarrowAscii(*values[0]));
}

TEST_F(RealWmi, AnIndexPastTheLastInstanceGivesEmptyText) {
    EXPECT_EQ(QueryWmiProperty(services_.Get(), L"SELECT * FROM Win32_NetworkAdapter", L"MacAddress", 1000, LibraryWait,
                               SystemAnsiCodePage()),
              "");
}

// docs/calling.md lists every code the library knows, as the library sorts
// them: the same rows in the same order, so that a host reads the rule the
// code applies.
TEST(WmiFailureTable, IsTheTableInTheDocs) {
    const char* path = std::getenv("QUORVEL_CALLING_MD");
    if (path == nullptr) {
        GTEST_SKIP() << "needs the path of docs/calling.md (CTest's wmi.CodesInTheDocs)";
    }
    std::ifstream file(path);
    ASSERT_TRUE(file) << "cannot open " << path;
    std::vector<std::string> documented;
    bool inTable = false;
    for (std::string line; std::getline(file, line);) {
        if (line == "<!-- codes -->") {
            inTable = true;
        } else if (line == "<!-- end of codes -->") {
            inTable = false;
        } else if (inTable && line.rfind("| `", 0) == 0) {
            documented.push_back(line);
        }
    }
    std::size_t count = 0;
    const WmiFailure* failures = ListWmiFailures(count);
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < count; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(failures[i].result)));
        listed.push_back(std::string("| `") + code + "` | `" + failures[i].name + "` | " +
                         (failures[i].kind == WmiFailureKind::Lasting ? "lasting" : "transient") + " | " +
                         failures[i].reason + " |");
        EXPECT_EQ(FindWmiFailure(failures[i].result), &failures[i]);
        EXPECT_EQ(IsTransientWmiResult(failures[i].result), failures[i].kind == WmiFailureKind::Transient);
    }
    EXPECT_EQ(documented, listed);
}

}  // namespace
}  // namespace quorvel
