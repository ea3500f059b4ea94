#include "wmi/HwidRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "identifier/ComponentTable.h"
#include "identifier/HwidParser.h"
#include "identifier/Identifier.h"
#include "testsupport/AllocationFailure.h"
#include "testsupport/CanaryBuffer.h"
#include "testsupport/ComponentClass.h"
#include "testsupport/ComState.h"
#include "testsupport/Deadline.h"
#include "testsupport/FakeWmi.h"
#include "testsupport/RealWmi.h"

namespace quorvel {
namespace {

using testsupport::AllowAllocations;
using Buffer = testsupport::CanaryBuffer;
using testsupport::FakeWmi;

// The fake WMI that this thread's locator factory hands out, and whether
// making the locator fails.
thread_local FakeWmi* currentWmi = nullptr;
thread_local HRESULT locatorResult = S_OK;
thread_local int locatorsMade = 0;

HRESULT MakeFakeLocator(IWbemLocator** locator) {
    AllowAllocations allow;
    ++locatorsMade;
    if (FAILED(locatorResult)) {
        *locator = nullptr;
        return locatorResult;
    }
    *locator = currentWmi->NewLocator();
    return S_OK;
}

struct Machine {
    std::wstring board, disk, processor, os, memory;
    std::vector<std::wstring> adapters;
};

std::wstring Wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }
std::string Narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

// What WMI lists for each row of the component table, in its order. A
// component the test machine does not know fails the test.
std::vector<std::wstring> InstancesOf(const Machine& machine, std::size_t row) {
    const std::string_view key = ComponentTable[row].key;
    if (key == "baseboard") return {machine.board};
    if (key == "disk") return {machine.disk, L"second disk"};
    if (key == "processor") return {machine.processor};
    if (key == "os") return {machine.os};
    if (key == "memory") return {machine.memory};
    if (key == "network") return machine.adapters;
    ADD_FAILURE() << "the test machine has no instances of " << key;
    return {};
}

// The text each row's field is made of: the first disk, the second adapter.
std::string TextOf(const Machine& machine, std::size_t row) {
    const std::string_view key = ComponentTable[row].key;
    if (key == "baseboard") return Narrow(machine.board);
    if (key == "disk") return Narrow(machine.disk);
    if (key == "processor") return Narrow(machine.processor);
    if (key == "os") return Narrow(machine.os);
    if (key == "memory") return Narrow(machine.memory);
    if (key == "network") return machine.adapters.size() > 1 ? Narrow(machine.adapters[1]) : "";
    ADD_FAILURE() << "the test machine has no text for " << key;
    return {};
}

void Install(FakeWmi& wmi, const Machine& machine) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const Component& component = ComponentTable[row];
        wmi.SetInstances(Wide(component.query), component.property, InstancesOf(machine, row));
    }
}

std::wstring QueryOf(std::size_t row) { return Wide(ComponentTable[row].query); }

std::string ExpectedHwid(const Machine& machine) {
    ComponentFields fields;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        fields[row] = MakeComponentField(TextOf(machine, row));
    }
    const Hwid hwid = ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

const Machine TypicalMachine = {
    L"MB-1234567890ABCDEF",
    L"WD-WCC4N0123456",
    L"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz",
    L"00330-80000-00000-AA123",
    L"A1B2C3D4E5F6A7B8",
    {L"00:11:22:33:44:55", L"66:77:88:99:aa:bb", L"cc:dd:ee:ff:00:11"},
};

class HwidRun : public ::testing::Test {
protected:
    void SetUp() override {
        currentWmi = &wmi;
        locatorResult = S_OK;
        locatorsMade = 0;
        ASSERT_TRUE(testsupport::ThreadIsOutsideCom());
    }
    void TearDown() override { currentWmi = nullptr; }

    FakeWmi wmi;
    Buffer buffer;
};

// The locator's class is named by __uuidof, which every Windows toolchain
// answers from the header, so that no toolchain needs wbemuuid's
// CLSID_WbemLocator: it must be that CLSID, {4590F811-1D3A-11D0-891F-00AA004B2E24}.
TEST(WbemLocatorClass, IsTheClsidOfWmisLocator) {
    const GUID expected = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    EXPECT_TRUE(IsEqualGUID(__uuidof(WbemLocator), expected));
}

TEST_F(HwidRun, WritesTheIdentifierOfTheSixComponents) {
    Install(wmi, TypicalMachine);
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator, LibraryCallBounds), 1);

    EXPECT_EQ(buffer.Identifier(), ExpectedHwid(TypicalMachine));
    // Fixed bytes for fixed answers: whatever changes the table, the digest
    // or the layout changes identifiers that servers have stored.
    EXPECT_EQ(buffer.Identifier(),
              "WIN16405220598067986959-17731874345798877613-71206787327743443710-"
              "14071045014769722718-14374107958406148693-12603871699209941527");
    EXPECT_EQ(buffer.FirstTouchedFrom(HwidLength), buffer.bytes.size());
    EXPECT_EQ(wmi.Unreleased(), "");
    EXPECT_TRUE(testsupport::ThreadIsOutsideCom());

    // The rows in order, each query read before the next is issued.
    std::vector<std::wstring> queries, properties;
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        queries.push_back(QueryOf(row));
        properties.push_back(ComponentTable[row].property);
    }
    std::vector<std::wstring> issued;
    for (const auto& call : wmi.Log().execQueryCalls) {
        issued.push_back(call.query);
    }
    EXPECT_EQ(issued, queries);
    EXPECT_EQ(wmi.Log().getCalls, properties);
    EXPECT_EQ(wmi.Log().finalReleases.back(), "services");
    EXPECT_EQ(wmi.Log().finalReleases[wmi.Log().finalReleases.size() - 2], "locator");
    // COM is left only after the last release.
    EXPECT_EQ(wmi.Log().releasedOutsideCom, std::vector<std::string>{});
}

TEST_F(HwidRun, ConnectsAndSetsTheBlanketAsDocumented) {
    Install(wmi, TypicalMachine);
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator, LibraryCallBounds), 1);

    ASSERT_EQ(wmi.Log().connectCalls.size(), 1u);
    const testsupport::FakeWmiLog::ConnectCall& connect = wmi.Log().connectCalls[0];
    EXPECT_EQ(connect.resource, L"ROOT\\CIMV2");
    EXPECT_FALSE(connect.withUser || connect.withPassword || connect.withLocale || connect.withAuthority ||
                 connect.withContext);
    // WBEM_FLAG_CONNECT_USE_MAX_WAIT: Windows gives up a connection after
    // two minutes, where with 0 it may wait for ever.
    EXPECT_EQ(connect.securityFlags, 0x80);

    ASSERT_EQ(wmi.Log().blanketCalls.size(), 1u);
    const testsupport::FakeWmiLog::BlanketCall& blanket = wmi.Log().blanketCalls[0];
    EXPECT_EQ(blanket.authnService, static_cast<DWORD>(RPC_C_AUTHN_WINNT));
    EXPECT_EQ(blanket.authzService, static_cast<DWORD>(RPC_C_AUTHZ_NONE));
    EXPECT_FALSE(blanket.withPrincipal);
    EXPECT_EQ(blanket.authnLevel, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_DEFAULT));
    EXPECT_EQ(blanket.impersonationLevel, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
    EXPECT_FALSE(blanket.withIdentity);
    EXPECT_EQ(blanket.capabilities, static_cast<DWORD>(EOAC_NONE));
}

TEST_F(HwidRun, ComponentsWmiCannotDeliverAreDigestedAsEmptyText) {
    Machine machine = TypicalMachine;
    machine.adapters.resize(1);  // one adapter: no second one to read
    Install(wmi, machine);
    wmi.SetQuery(QueryOf(0), {static_cast<HRESULT>(WBEM_E_FAILED), false, {}});
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator, LibraryCallBounds), 1);

    const ParsedHwid parsed = ParseHwid(buffer.Identifier());
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
    const ComponentFields& fields = std::get<ComponentFields>(parsed);
    const ComponentField empty = MakeComponentField("");
    EXPECT_EQ(fields[0], empty);
    EXPECT_EQ(fields[5], empty);
    EXPECT_EQ(fields[2], MakeComponentField(Narrow(machine.processor)));
    EXPECT_EQ(wmi.Unreleased(), "");
}

// Failures of one step of a read: every one the reader's table knows, and
// a code it does not list. Those that say "not now" fail the call, those
// that are the machine's lasting state give the row empty text.
struct ReadFailure {
    std::string name;
    HRESULT result;
    bool transient;
};
std::vector<ReadFailure> ReadFailures() {
    std::vector<ReadFailure> failures;
    std::size_t known = 0;
    const WmiFailure* table = ListWmiFailures(known);
    for (std::size_t row = 0; row < known; ++row) {
        failures.push_back({table[row].name, table[row].result, table[row].kind == WmiFailureKind::Transient});
    }
    failures.push_back({"generic failure, not listed", static_cast<HRESULT>(WBEM_E_FAILED), false});
    return failures;
}

// A read that WMI could not complete this time fails the call, so that a
// host never stores or compares an identifier that is not the machine's;
// what WMI refuses for good is digested as empty text, as always.
TEST_F(HwidRun, TransientReadFailuresGiveZeroAndLastingOnesEmptyFields) {
    // Where the failure happens, and the field that then is empty text.
    struct Step {
        const char* name;
        void (*script)(FakeWmi& wmi, HRESULT result);
        std::size_t field;
    };
    const Step steps[] = {
        {"ExecQuery of the board",
         [](FakeWmi& wmi, HRESULT result) {
             wmi.SetQuery(QueryOf(0), {result, false, {}});
         },
         0},
        {"Next for the second adapter",
         [](FakeWmi& wmi, HRESULT result) {
             testsupport::FakeQuery adapters;
             adapters.instances.push_back({{{L"MacAddress", testsupport::FakeValue::String(L"00:11:22:33:44:55")}}});
             adapters.endResult = result;
             wmi.SetQuery(QueryOf(5), adapters);
         },
         5},
        {"Get of the processor's name",
         [](FakeWmi& wmi, HRESULT result) {
             wmi.SetQuery(QueryOf(2),
                          {WBEM_S_NO_ERROR, true, {{{{L"Name", testsupport::FakeValue::GetFails(result)}}}}});
         },
         2},
    };
    for (const Step& step : steps) {
        for (const ReadFailure& c : ReadFailures()) {
            SCOPED_TRACE(testing::Message() << step.name << ": " << c.name);
            FakeWmi caseWmi;
            Install(caseWmi, TypicalMachine);
            step.script(caseWmi, c.result);
            currentWmi = &caseWmi;
            Buffer caseBuffer;

            const std::int32_t result = RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator, LibraryCallBounds);
            EXPECT_EQ(caseWmi.Unreleased(), "");
            EXPECT_EQ(caseWmi.Log().releasedOutsideCom, std::vector<std::string>{});
            EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
            if (c.transient) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(caseBuffer.Untouched());
                continue;
            }
            ASSERT_EQ(result, 1);
            const ParsedHwid parsed = ParseHwid(caseBuffer.Identifier());
            ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
            const ComponentFields& fields = std::get<ComponentFields>(parsed);
            const ComponentFields expected = std::get<ComponentFields>(ParseHwid(ExpectedHwid(TypicalMachine)));
            for (std::size_t field = 0; field < ComponentCount; ++field) {
                EXPECT_EQ(fields[field], field == step.field ? MakeComponentField("") : expected[field])
                    << "field " << field + 1;
            }
        }
    }
}

// What the README and the header promise: WMI asked a second at a time for
// up to a minute per instance and two minutes for all the reads, and up to
// a minute for another call.
static_assert(LibraryCallBounds.instance.sliceMilliseconds == 1000 &&
              LibraryCallBounds.instance.totalMilliseconds == 60000 && LibraryCallBounds.readsMilliseconds == 120000 &&
              LibraryCallBounds.turnMilliseconds == 60000);

// Short bounds, so that a test of WMI that never answers takes a second.
constexpr CallBounds ShortBounds = {{2, 1000}, 3000, 1000};

// A call on a thread of its own, outside COM, stopped by a deadline if it
// hangs: its result (-2 when it left the thread inside COM) and how long
// it took.
struct TimedCall {
    std::int32_t result = -1;
    ULONGLONG waited = 0;
};

TimedCall CallWithDeadline(const char* what, FakeWmi& callWmi, Buffer& callBuffer, const CallBounds& bounds) {
    TimedCall call;
    testsupport::RunWithDeadline(what, 60, [&] {
        currentWmi = &callWmi;
        const ULONGLONG start = GetTickCount64();
        call.result = RunGenerateHwid(callBuffer.Data(), MakeFakeLocator, bounds);
        call.waited = GetTickCount64() - start;
        if (!testsupport::ThreadIsOutsideCom()) {
            call.result = -2;
        }
    });
    return call;
}

// A provider that is slow (WBEM_S_TIMEDOUT before each instance, slice
// after slice) gives exactly the identifier a quick one gives; one that
// never delivers, at any row, makes the call give up with 0 once the wait
// is out, with everything released and the thread's COM as it was.
TEST_F(HwidRun, WaitsForSlowWmiAndGivesUpOnWmiThatNeverDelivers) {
    // Row's answer as Install scripts it, then changed.
    const auto rowQuery = [](std::size_t row) {
        testsupport::FakeQuery query;
        for (const std::wstring& value : InstancesOf(TypicalMachine, row)) {
            query.instances.push_back({{{ComponentTable[row].property, testsupport::FakeValue::String(value)}}});
        }
        return query;
    };
    for (const int timeouts : {1, 3, 25}) {
        SCOPED_TRACE(testing::Message() << timeouts << " slices before each instance");
        FakeWmi slowWmi;
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            testsupport::FakeQuery query = rowQuery(row);
            for (testsupport::FakeInstance& instance : query.instances) {
                instance.timeoutsBefore = timeouts;
            }
            slowWmi.SetQuery(QueryOf(row), query);
        }
        currentWmi = &slowWmi;
        Buffer slowBuffer;
        ASSERT_EQ(RunGenerateHwid(slowBuffer.Data(), MakeFakeLocator, ShortBounds), 1);
        EXPECT_EQ(slowBuffer.Identifier(), ExpectedHwid(TypicalMachine));
        EXPECT_EQ(slowWmi.Unreleased(), "");
    }
    for (std::size_t hung = 0; hung < ComponentCount; ++hung) {
        SCOPED_TRACE(testing::Message() << "hangs at " << ComponentTable[hung].name);
        FakeWmi hungWmi;
        Install(hungWmi, TypicalMachine);
        // Delivers the instances before the one the row reads, then nothing.
        testsupport::FakeQuery query = rowQuery(hung);
        query.instances.resize(static_cast<std::size_t>(ComponentTable[hung].index));
        query.hangsAtEnd = true;
        hungWmi.SetQuery(QueryOf(hung), query);
        currentWmi = &hungWmi;
        Buffer hungBuffer;
        const TimedCall call = CallWithDeadline("a call on WMI that never delivers", hungWmi, hungBuffer, ShortBounds);
        const std::int32_t result = call.result;
        const ULONGLONG waited = call.waited;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(hungBuffer.Untouched());
        EXPECT_GE(waited, ShortBounds.instance.totalMilliseconds) << "gave up before the wait was out";
        EXPECT_EQ(hungWmi.Unreleased(), "");
        EXPECT_EQ(hungWmi.Log().releasedOutsideCom, std::vector<std::string>{});
        EXPECT_EQ(hungWmi.Log().execQueryCalls.size(), hung + 1) << "went on past the row that hung";
    }
}

// The bound on one instance alone lets a WMI that is slow at every
// instance hold a call for several times it: all the reads of one call
// together have a bound of their own. Slow within both, the call gives the
// identifier a quick WMI gives; slow at each instance just inside its own
// bound, it gives 0 once the reads' bound is out.
TEST_F(HwidRun, AllTheReadsOfOneCallHaveOneBound) {
    // Seven instances are read (the second adapter is the seventh); each
    // comes after timeouts slices of 10 ms.
    constexpr CallBounds Bounds = {{10, 400}, 600, 1000};
    const auto slowAtEveryInstance = [](FakeWmi& slowWmi, int timeouts) {
        for (std::size_t row = 0; row < ComponentCount; ++row) {
            testsupport::FakeQuery query;
            for (const std::wstring& value : InstancesOf(TypicalMachine, row)) {
                query.instances.push_back({{{ComponentTable[row].property, testsupport::FakeValue::String(value)}}});
                query.instances.back().timeoutsBefore = timeouts;
            }
            slowWmi.SetQuery(QueryOf(row), query);
        }
    };
    {
        SCOPED_TRACE("slow within both bounds");
        FakeWmi slowWmi;
        slowAtEveryInstance(slowWmi, 2);
        currentWmi = &slowWmi;
        Buffer slowBuffer;
        ASSERT_EQ(RunGenerateHwid(slowBuffer.Data(), MakeFakeLocator, Bounds), 1);
        EXPECT_EQ(slowBuffer.Identifier(), ExpectedHwid(TypicalMachine));
        EXPECT_EQ(slowWmi.Unreleased(), "");
    }
    {
        SCOPED_TRACE("each instance just inside its bound");
        FakeWmi slowWmi;
        slowAtEveryInstance(slowWmi, 15);
        Buffer slowBuffer;
        const TimedCall call = CallWithDeadline("a call on WMI slow at every instance", slowWmi, slowBuffer, Bounds);
        EXPECT_EQ(call.result, 0);
        EXPECT_TRUE(slowBuffer.Untouched());
        EXPECT_GE(call.waited, Bounds.readsMilliseconds) << "gave up before the reads' bound was out";
        // Each instance alone was in time: only the whole call's bound can
        // have ended it, before the last rows were asked for.
        EXPECT_LT(slowWmi.Log().execQueryCalls.size(), ComponentCount);
        EXPECT_EQ(slowWmi.Unreleased(), "");
        EXPECT_EQ(slowWmi.Log().releasedOutsideCom, std::vector<std::string>{});
        for (const testsupport::FakeWmiLog::NextCall& next : slowWmi.Log().nextCalls) {
            EXPECT_GT(next.timeout, 0) << "Next asked with no time left";
            EXPECT_LE(next.timeout, 10);
        }
    }
}

// An apartment dispatches incoming calls while it waits for WMI, so a
// host's callback may call again on the same thread: that call must not
// wait for the lock its own thread holds.
TEST_F(HwidRun, ACallReenteredOnItsOwnThreadGetsZeroAtOnce) {
    Install(wmi, TypicalMachine);
    std::vector<std::int32_t> innerResults;
    bool innerUntouched = true;
    wmi.OnExecQuery([&] {
        AllowAllocations allow;
        if (innerResults.empty()) {
            Buffer inner;
            innerResults.push_back(RunGenerateHwid(inner.Data(), MakeFakeLocator, LibraryCallBounds));
            innerUntouched = inner.Untouched();
        }
    });
    std::int32_t outer = -1, again = -1;
    int locators = 0;
    // A re-entered call that waited for the lock would never return.
    testsupport::RunWithDeadline("the re-entered call", 60, [&] {
        currentWmi = &wmi;
        outer = RunGenerateHwid(buffer.Data(), MakeFakeLocator, LibraryCallBounds);
        locators = locatorsMade;
        // The lock was let go: the next call works.
        Buffer next;
        again = RunGenerateHwid(next.Data(), MakeFakeLocator, LibraryCallBounds);
    });
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(innerResults, std::vector<std::int32_t>{0});
    EXPECT_TRUE(innerUntouched);
    EXPECT_EQ(locators, 1) << "the re-entered call went on to WMI";
    EXPECT_EQ(buffer.Identifier(), ExpectedHwid(TypicalMachine));
    EXPECT_EQ(wmi.Unreleased(), "");
    EXPECT_EQ(again, 1);
}

TEST_F(HwidRun, AFailedConnectionStepWritesNothingAndReleasesEverything) {
    struct Case {
        const char* name;
        HRESULT locator, connect, blanket;
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {"locator cannot be made", REGDB_E_CLASSNOTREG, S_OK, S_OK, {}},
        {"ConnectServer fails", S_OK, static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), S_OK, {"locator"}},
        {"CoSetProxyBlanket fails", S_OK, S_OK, E_ACCESSDENIED, {"locator", "services"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWmi caseWmi;
        Install(caseWmi, TypicalMachine);
        currentWmi = &caseWmi;
        locatorResult = c.locator;
        caseWmi.SetConnectResult(c.connect);
        caseWmi.SetBlanketResult(c.blanket);
        Buffer caseBuffer;

        EXPECT_EQ(RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator, LibraryCallBounds), 0);
        EXPECT_TRUE(caseBuffer.Untouched());
        EXPECT_EQ(caseWmi.Unreleased(), "");
        EXPECT_EQ(caseWmi.Log().finalReleases, c.released);
        EXPECT_EQ(caseWmi.Log().releasedOutsideCom, std::vector<std::string>{});
        EXPECT_TRUE(caseWmi.Log().execQueryCalls.empty());
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
    }
}

TEST_F(HwidRun, ExhaustedMemoryAnywhereGivesZeroAndReleasesEverything) {
    int failures = 0;
    int bstrFailures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FakeWmi caseWmi;
        Install(caseWmi, TypicalMachine);
        currentWmi = &caseWmi;
        Buffer caseBuffer;
        std::int32_t result;
        bool failed;
        {
            testsupport::FailNthAllocation failure(n);
            result = RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator, LibraryCallBounds);
            failed = failure.Failed();
            bstrFailures += failure.FailedInComAllocator() ? 1 : 0;
        }
        EXPECT_EQ(caseWmi.Unreleased(), "");
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
        if (!failed) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(caseBuffer.Identifier(), ExpectedHwid(TypicalMachine));
            break;
        }
        ++failures;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(caseBuffer.Untouched());
        ASSERT_LT(n, 1000);
    }
    // The query texts, and the texts too long to live inside a string.
    EXPECT_GE(failures, 6);
    // The namespace's BSTR and, per row, the query's and "WQL"'s.
    EXPECT_GE(bstrFailures, 1 + 2 * static_cast<int>(ComponentCount));
}

TEST_F(HwidRun, NullBufferReturnsZeroAtOnce) {
    EXPECT_EQ(RunGenerateHwid(nullptr, MakeFakeLocator, LibraryCallBounds), 0);
    EXPECT_EQ(locatorsMade, 0);
}

TEST_F(HwidRun, ThreadInTheMultithreadedApartmentGetsZeroAndStaysThere) {
    std::thread([] {
        FakeWmi threadWmi;
        Install(threadWmi, TypicalMachine);
        currentWmi = &threadWmi;
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        Buffer mtaBuffer;
        EXPECT_EQ(RunGenerateHwid(mtaBuffer.Data(), MakeFakeLocator, LibraryCallBounds), 0);
        EXPECT_TRUE(mtaBuffer.Untouched());
        EXPECT_EQ(locatorsMade, 0);
        EXPECT_EQ(testsupport::ApartmentOfThisThread(), "MTA");
        CoUninitialize();
    }).join();
}

TEST_F(HwidRun, ThreadAlreadyInASingleThreadedApartmentStaysInIt) {
    Install(wmi, TypicalMachine);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator, LibraryCallBounds), 1);
    EXPECT_EQ(testsupport::ApartmentOfThisThread(), "STA");
    CoUninitialize();
    // One uninitialisation was owed, not two.
    EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
    EXPECT_EQ(wmi.Unreleased(), "");
}

TEST(HwidRunConcurrency, SixteenThreadsEachGetTheirOwnIdentifierOneAtATime) {
    constexpr int ThreadCount = 16;
    // How many threads are inside WMI at once; the call lock keeps it at 1.
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    const auto enterWmi = [&] {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        ::Sleep(1);
        --inside;
    };
    std::atomic<int> waiting{ThreadCount};
    std::vector<std::string> results(ThreadCount), expected(ThreadCount);
    std::vector<std::string> leaks(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            Machine machine = TypicalMachine;
            machine.board += L"-" + std::to_wstring(t);
            machine.adapters[1] = L"02:00:00:00:00:" + std::to_wstring(10 + t);
            FakeWmi threadWmi;
            Install(threadWmi, machine);
            threadWmi.OnExecQuery(enterWmi);
            currentWmi = &threadWmi;
            expected[t] = ExpectedHwid(machine);
            Buffer threadBuffer;
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            for (int call = 0; call < 20; ++call) {
                if (RunGenerateHwid(threadBuffer.Data(), MakeFakeLocator, LibraryCallBounds) != 1) {
                    results[t] = "call failed";
                    return;
                }
                if (threadBuffer.Identifier() != expected[t]) {
                    break;
                }
            }
            results[t] = threadBuffer.Identifier();
            leaks[t] = threadWmi.Unreleased();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < ThreadCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], expected[t]);
        EXPECT_EQ(leaks[t], "");
    }
    EXPECT_EQ(mostInside.load(), 1);
}

// The real locator, whose ConnectServer waits until the test lets it go:
// a call held inside the WMI connection, as by a service that hangs.
class HeldLocator final : public IWbemLocator {
public:
    HeldLocator(ComPtr<IWbemLocator> real, HANDLE entered, HANDLE release)
        : real_(std::move(real)), entered_(entered), release_(release) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (iid != IID_IUnknown && iid != __uuidof(IWbemLocator)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IWbemLocator*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password,
                                            const BSTR locale, LONG securityFlags, const BSTR authority,
                                            IWbemContext* context, IWbemServices** services) override {
        SetEvent(entered_);
        WaitForSingleObject(release_, INFINITE);
        return real_->ConnectServer(resource, user, password, locale, securityFlags, authority, context,
                                    services);
    }

private:
    ComPtr<IWbemLocator> real_;
    HANDLE entered_;
    HANDLE release_;
    std::atomic<LONG> references_{1};
};

HANDLE heldEntered = nullptr;
HANDLE heldRelease = nullptr;

HRESULT MakeHeldLocator(IWbemLocator** locator) {
    ComPtr<IWbemLocator> real;
    const HRESULT result = CreateWbemLocator(&real);
    if (FAILED(result)) {
        *locator = nullptr;
        return result;
    }
    *locator = new HeldLocator(std::move(real), heldEntered, heldRelease);
    return S_OK;
}

// MakeHeldLocator's two events, made for one test's held call and closed
// after it.
struct HeldCallEvents {
    HeldCallEvents() {
        heldEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        heldRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~HeldCallEvents() {
        CloseHandle(heldEntered);
        CloseHandle(heldRelease);
        heldEntered = heldRelease = nullptr;
    }
    HeldCallEvents(const HeldCallEvents&) = delete;
    HeldCallEvents& operator=(const HeldCallEvents&) = delete;
};

// On the real WMI: a call that never comes back from ConnectServer holds
// its own thread, but no other: another thread's call gives up with 0 once
// its wait for the turn is out. The held call, let go, still gives the
// identifier, and calls after it work as before.
TEST(HwidRunTurn, ACallHeldInsideWmiMakesOthersGiveUpNotHang) {
    const HeldCallEvents events;
    Buffer heldBuffer, waitingBuffer, afterBuffer;
    std::int32_t held = -1, waiting = -1, after = -1;
    bool waitingOutsideCom = false;
    ULONGLONG waited = 0;
    testsupport::RunWithDeadline("calls beside one held inside WMI", 120, [&] {
        std::thread holder([&] { held = RunGenerateHwid(heldBuffer.Data(), MakeHeldLocator, LibraryCallBounds); });
        WaitForSingleObject(heldEntered, INFINITE);
        std::thread([&] {
            const ULONGLONG start = GetTickCount64();
            waiting = RunGenerateHwid(waitingBuffer.Data(), CreateWbemLocator, {LibraryCallBounds.instance, LibraryCallBounds.readsMilliseconds, 500});
            waited = GetTickCount64() - start;
            waitingOutsideCom = testsupport::ThreadIsOutsideCom();
        }).join();
        SetEvent(heldRelease);
        holder.join();
        std::thread([&] { after = RunGenerateHwid(afterBuffer.Data(), CreateWbemLocator, LibraryCallBounds); }).join();
    });

    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(waitingBuffer.Untouched());
    EXPECT_TRUE(waitingOutsideCom);
    EXPECT_GE(waited, 500u) << "gave up before its wait was out";
    ASSERT_EQ(held, 1);
    ASSERT_EQ(after, 1);
    EXPECT_EQ(heldBuffer.Identifier(), afterBuffer.Identifier());
    EXPECT_TRUE(std::holds_alternative<ComponentFields>(ParseHwid(afterBuffer.Identifier())));
}

// On the real WMI: threads that call again as soon as their call returns
// do not keep the turn from a thread that makes single calls, in
// single-threaded apartments or outside COM: each single call is served
// after the calls ahead of it, at most one per looping thread (counted as
// the loops' calls that end while it waits, give or take one that ends
// while it is being counted), and returns 1 within a turn bound of some
// hundred calls' time. An unfair turn lets the loops go first, dozens of
// calls and for seconds.
TEST(HwidRunTurn, ACallerInALoopDoesNotStarveSingleCalls) {
    constexpr DWORD TurnWait = 2000;
    constexpr int SingleCalls = 10;
    constexpr int Loops = 3;
    for (const bool inApartment : {false, true}) {
        SCOPED_TRACE(inApartment ? "single-threaded apartments" : "outside COM");
        std::atomic<bool> stop{false};
        std::atomic<int> loopCalls{0}, loopFailures{0};
        std::vector<std::int32_t> results;
        ULONGLONG longestWait = 0;
        int mostAhead = 0;
        testsupport::RunWithDeadline("single calls beside a caller in a loop", 120, [&] {
            const auto enter = [inApartment] {
                return !inApartment || SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            };
            std::vector<std::thread> loops;
            for (int loop = 0; loop < Loops; ++loop) {
                loops.emplace_back([&] {
                    const bool entered = enter();
                    Buffer loopBuffer;
                    while (!stop.load()) {
                        if (RunGenerateHwid(loopBuffer.Data(), CreateWbemLocator, LibraryCallBounds) != 1) {
                            ++loopFailures;
                        }
                        ++loopCalls;
                    }
                    if (inApartment && entered) {
                        CoUninitialize();
                    }
                });
            }
            while (loopCalls.load() < 3) {
                Sleep(1);
            }
            std::thread single([&] {
                const bool entered = enter();
                for (int call = 0; call < SingleCalls; ++call) {
                    Buffer singleBuffer;
                    const ULONGLONG start = GetTickCount64();
                    const int loopCallsBefore = loopCalls.load();
                    results.push_back(RunGenerateHwid(singleBuffer.Data(), CreateWbemLocator,
                                                      {LibraryCallBounds.instance,
                                                       LibraryCallBounds.readsMilliseconds, TurnWait}));
                    mostAhead = std::max(mostAhead, loopCalls.load() - loopCallsBefore);
                    longestWait = std::max(longestWait, GetTickCount64() - start);
                    Sleep(5);
                }
                if (inApartment && entered) {
                    CoUninitialize();
                }
            });
            single.join();
            stop = true;
            for (std::thread& loop : loops) {
                loop.join();
            }
        });
        std::printf("[ figures  ] %s: %d single calls beside %d calls of %d loops: the longest %llu ms, "
                    "at most %d calls ahead\n",
                    inApartment ? "STA" : "outside COM", SingleCalls, loopCalls.load(), Loops, longestWait, mostAhead);
        EXPECT_EQ(results, std::vector<std::int32_t>(SingleCalls, 1));
        EXPECT_LE(mostAhead, Loops + 1) << "calls that came later went first";
        EXPECT_EQ(loopFailures.load(), 0);
    }
}

// The same on the real WMI, with one step failing inside this process: a
// timeout or a cancellation at ExecQuery or at Next fails the call for now,
// like the other transient failures; a lasting failure makes that row
// empty text.
TEST(HwidRunRealWmi, TransientFailuresAtExecQueryAndNextGiveZeroAndLastingOnesAnEmptyField) {
    using Step = testsupport::RealWmiFault::Step;
    const struct {
        Step step;
        const char* name;
    } steps[] = {{Step::ExecQuery, "ExecQuery"}, {Step::Next, "Next"}};
    // The processor's row fails.
    constexpr std::size_t Row = 2;
    std::string healthy;
    std::thread([&] {
        Buffer healthyBuffer;
        if (RunGenerateHwid(healthyBuffer.Data(), CreateWbemLocator, LibraryCallBounds) == 1) {
            healthy = healthyBuffer.Identifier();
        }
    }).join();
    const ParsedHwid parsedHealthy = ParseHwid(healthy);
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsedHealthy)) << healthy;
    for (const auto& step : steps) {
        for (const ReadFailure& c : ReadFailures()) {
            SCOPED_TRACE(testing::Message() << step.name << ": " << c.name);
            const testsupport::RealWmiFault fault(step.step, c.result, Wide(testsupport::ComponentClass(ComponentTable[Row])));
            ASSERT_TRUE(fault.Installed()) << "cannot make WMI fail";
            Buffer caseBuffer;
            std::int32_t result = -1;
            bool outsideCom = false;
            std::thread([&] {
                result = RunGenerateHwid(caseBuffer.Data(), CreateWbemLocator, LibraryCallBounds);
                outsideCom = testsupport::ThreadIsOutsideCom();
            }).join();
            EXPECT_TRUE(outsideCom);
            if (c.transient) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(caseBuffer.Untouched());
                continue;
            }
            ASSERT_EQ(result, 1);
            const ComponentFields fields = std::get<ComponentFields>(ParseHwid(caseBuffer.Identifier()));
            const ComponentFields& expected = std::get<ComponentFields>(parsedHealthy);
            for (std::size_t field = 0; field < ComponentCount; ++field) {
                EXPECT_EQ(fields[field], field == Row ? MakeComponentField("") : expected[field])
                    << "field " << field + 1;
            }
        }
    }
}

// A window class of a test's own, registered while the test runs, and its
// message-only windows.
class TestWindowClass {
public:
    TestWindowClass(const wchar_t* name, WNDPROC procedure) : name_(name) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = name;
        registered_ = RegisterClassW(&windowClass) != 0;
    }
    ~TestWindowClass() {
        if (registered_) {
            UnregisterClassW(name_, GetModuleHandleW(nullptr));
        }
    }
    TestWindowClass(const TestWindowClass&) = delete;
    TestWindowClass& operator=(const TestWindowClass&) = delete;

    bool Registered() const { return registered_; }
    // A window of the class on the calling thread, or null.
    HWND Create() const {
        return CreateWindowExW(0, name_, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    }

private:
    const wchar_t* name_;
    bool registered_ = false;
};

// A window whose messages the test sends from another thread. A message
// of ReenterMessage makes its handler call again, on the window's thread,
// with a short wait for the turn.
constexpr UINT ReenterMessage = WM_APP + 1;
thread_local std::vector<std::int32_t>* reenteredResults = nullptr;

LRESULT CALLBACK AnsweringWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ReenterMessage) {
        Buffer inner;
        const std::int32_t result =
            RunGenerateHwid(inner.Data(), CreateWbemLocator, {LibraryCallBounds.instance, 2000, 300});
        if (reenteredResults != nullptr) {
            reenteredResults->push_back(inner.Untouched() ? result : -1);
        }
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// On the real WMI: a thread that owns a window (a single-threaded
// apartment, or a thread outside COM), whose call waits for its turn
// behind a call held inside ConnectServer, goes on answering what other
// threads send to its window, and its call still returns 0 with its buffer
// untouched once its wait is out. A handler that calls again meanwhile
// gets 0 in its turn's time, not a deadlock.
TEST(HwidRunTurn, AWindowsThreadWaitingForItsTurnKeepsAnsweringMessages) {
    const TestWindowClass windowClass(L"QuorvelAnsweringWindow", AnsweringWindowProcedure);
    ASSERT_TRUE(windowClass.Registered());
    constexpr DWORD TurnWait = 1500;
    for (const bool inApartment : {true, false}) {
        SCOPED_TRACE(inApartment ? "single-threaded apartment" : "outside COM");
        const HeldCallEvents events;
        HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HWND window = nullptr;
        Buffer heldBuffer, waitingBuffer;
        std::int32_t held = -1, waiter = -1;
        ULONGLONG waited = 0;
        std::vector<std::int32_t> reentered;
        bool answered = false, reenterAnswered = false;
        testsupport::RunWithDeadline("a window's thread waiting for its turn", 60, [&] {
            std::thread holder([&] { held = RunGenerateHwid(heldBuffer.Data(), MakeHeldLocator, LibraryCallBounds); });
            WaitForSingleObject(heldEntered, INFINITE);
            std::thread windowThread([&] {
                if (inApartment && FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                    return;
                }
                window = windowClass.Create();
                reenteredResults = &reentered;
                SetEvent(waiting);
                const ULONGLONG start = GetTickCount64();
                waiter = RunGenerateHwid(waitingBuffer.Data(), CreateWbemLocator,
                                         {LibraryCallBounds.instance, LibraryCallBounds.readsMilliseconds, TurnWait});
                waited = GetTickCount64() - start;
                reenteredResults = nullptr;
                DestroyWindow(window);
                if (inApartment) {
                    CoUninitialize();
                }
            });
            WaitForSingleObject(waiting, INFINITE);
            Sleep(100);  // into its wait
            if (window != nullptr) {
                DWORD_PTR answer = 0;
                answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer) != 0;
                reenterAnswered = SendMessageTimeoutW(window, ReenterMessage, 0, 0, SMTO_NORMAL, 5000, &answer) != 0;
            }
            windowThread.join();
            SetEvent(heldRelease);
            holder.join();
        });
        CloseHandle(waiting);

        ASSERT_NE(window, nullptr) << "no window";
        EXPECT_TRUE(answered) << "the waiting thread did not answer within a second";
        EXPECT_TRUE(reenterAnswered);
        EXPECT_EQ(reentered, std::vector<std::int32_t>{0}) << "the call made by the handler";
        EXPECT_EQ(waiter, 0);
        EXPECT_TRUE(waitingBuffer.Untouched());
        EXPECT_GE(waited, TurnWait) << "gave up before its wait was out";
        EXPECT_EQ(held, 1);
    }
}

// A handler's call made while its thread waits for the turn, with a wait
// of its own longer than the held call's: its result and last-error value.
constexpr UINT ReenterWaitingMessage = WM_APP + 2;
struct ReenteredOutcome {
    std::int32_t result = -1;
    DWORD lastError = 0;
    ULONGLONG waited = 0;
    bool untouched = false;
};
thread_local ReenteredOutcome* reenteredOutcome = nullptr;

LRESULT CALLBACK WaitingReenterWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ReenterWaitingMessage && reenteredOutcome != nullptr) {
        Buffer inner;
        const ULONGLONG start = GetTickCount64();
        reenteredOutcome->result = RunGenerateHwidForHost(
            inner.Data(), CreateWbemLocator, {LibraryCallBounds.instance, LibraryCallBounds.readsMilliseconds, 20000});
        reenteredOutcome->lastError = GetLastError();
        reenteredOutcome->waited = GetTickCount64() - start;
        reenteredOutcome->untouched = inner.Untouched();
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// On the real WMI, in a single-threaded apartment: a handler that calls
// while its thread waits for the turn waits behind that thread's own call.
// When the turn comes to the waiting call, the handler's call returns 0 at
// once, as a call inside a call (its thread is now inside one), instead of
// waiting out its own bound while the turn stands idle; the waiting call
// then gets the identifier.
TEST(HwidRunTurn, AHandlersCallBehindItsOwnThreadsCallEndsWhenThatCallsTurnComes) {
    const TestWindowClass windowClass(L"QuorvelWaitingReenterWindow", WaitingReenterWindowProcedure);
    ASSERT_TRUE(windowClass.Registered());
    const HeldCallEvents events;
    HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    Buffer heldBuffer, waitingBuffer;
    std::int32_t held = -1, waiter = -1;
    ReenteredOutcome inner;
    bool answered = false;
    testsupport::RunWithDeadline("a handler's call behind its own thread's call", 60, [&] {
        std::thread holder([&] { held = RunGenerateHwid(heldBuffer.Data(), MakeHeldLocator, LibraryCallBounds); });
        WaitForSingleObject(heldEntered, INFINITE);
        std::thread windowThread([&] {
            if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                SetEvent(waiting);
                return;
            }
            window = windowClass.Create();
            reenteredOutcome = &inner;
            SetEvent(waiting);
            waiter = RunGenerateHwid(waitingBuffer.Data(), CreateWbemLocator, LibraryCallBounds);
            reenteredOutcome = nullptr;
            DestroyWindow(window);
            CoUninitialize();
        });
        WaitForSingleObject(waiting, INFINITE);
        Sleep(100);  // into its wait
        // The held call is let go while the handler's call waits.
        std::thread releaser([] {
            Sleep(500);
            SetEvent(heldRelease);
        });
        if (window != nullptr) {
            DWORD_PTR answer = 0;
            answered = SendMessageTimeoutW(window, ReenterWaitingMessage, 0, 0, SMTO_NORMAL, 30000, &answer) != 0;
        }
        releaser.join();
        windowThread.join();
        holder.join();
    });
    CloseHandle(waiting);

    std::printf("[ figures  ] the handler's call returned after %llu ms of its 20000 ms wait\n", inner.waited);
    ASSERT_NE(window, nullptr) << "no window";
    EXPECT_TRUE(answered);
    EXPECT_EQ(inner.result, 0);
    EXPECT_EQ(inner.lastError, static_cast<DWORD>(ReenteredCallResult))
        << std::hex << "0x" << inner.lastError << ": not a call inside a call";
    EXPECT_LT(inner.waited, 20000u) << "it waited out its own bound while the turn stood idle";
    EXPECT_TRUE(inner.untouched);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(waiter, 1);
    EXPECT_EQ(waitingBuffer.Identifier(), heldBuffer.Identifier());
}

// A locator that real COM cannot make: a class that no one registered, as
// on a machine whose WMI is not installed.
HRESULT MakeUnregisteredLocator(IWbemLocator** locator) {
    const GUID nobody = {0x6b1f3c2a, 0x52e4, 0x4c1d, {0x9a, 0x57, 0x1e, 0x0c, 0x7b, 0x3d, 0x88, 0x21}};
    return CoCreateInstance(nobody, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                            reinterpret_cast<void**>(locator));
}

// What a host reads from GetLastError right after a call, for every way a
// call can end, on the real WMI with its steps made to fail in this
// process, and with the fakes where only they can show the fault: the code
// of the step that failed with a 0, and 0 after a 1. The result, the buffer
// and the thread's COM are as they always were.
TEST(HwidRunLastError, EachWayACallEndsLeavesItsCodeAsTheThreadsLastError) {
    using Step = testsupport::RealWmiFault::Step;
    struct Outcome {
        std::int32_t result = -1;
        DWORD lastError = 0xFFFFFFFF;
        bool untouched = false;
        bool outsideCom = false;
        bool allocationFailed = false;
    };
    // How a call is made: on a thread in the multithreaded apartment, with
    // a fake WMI for MakeFakeLocator, with the n-th allocation failing.
    struct How {
        bool inMta = false;
        FakeWmi* fake = nullptr;
        int failAllocation = 0;
    };
    // One call on a fresh thread, outside COM unless asked; the last error
    // is read at once after it, with a stale value there before.
    const auto call = [](LocatorFactory factory, const CallBounds& bounds, const How& how = {}) {
        Outcome outcome;
        testsupport::RunWithDeadline("a call whose last error is read", 60, [&] {
            std::thread([&] {
                if (how.inMta && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
                    return;
                }
                currentWmi = how.fake;
                Buffer callBuffer;
                {
                    std::optional<testsupport::FailNthAllocation> failure;
                    if (how.failAllocation > 0) {
                        failure.emplace(how.failAllocation);
                    }
                    SetLastError(0xDEADBEEF);
                    outcome.result = RunGenerateHwidForHost(callBuffer.Data(), factory, bounds);
                    outcome.lastError = GetLastError();
                    outcome.allocationFailed = failure && failure->Failed();
                }
                outcome.untouched = callBuffer.Untouched();
                if (how.inMta) {
                    CoUninitialize();
                }
                outcome.outsideCom = testsupport::ThreadIsOutsideCom();
            }).join();
        });
        return outcome;
    };
    const auto expect = [](const char* name, const Outcome& outcome, std::int32_t result, HRESULT code) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome.result, result);
        EXPECT_EQ(outcome.lastError, static_cast<DWORD>(code))
            << std::hex << "0x" << outcome.lastError << ", expected 0x" << static_cast<DWORD>(code);
        EXPECT_EQ(outcome.untouched, result == 0);
        EXPECT_TRUE(outcome.outsideCom);
    };
    constexpr CallBounds Short = {{2, 800}, 3000, 500};

    expect("identifier", call(CreateWbemLocator, LibraryCallBounds), 1, ERROR_SUCCESS);
    expect("multithreaded apartment", call(CreateWbemLocator, LibraryCallBounds, {true}), 0,
           RPC_E_CHANGED_MODE);
    expect("no WMI class registered", call(MakeUnregisteredLocator, LibraryCallBounds), 0, REGDB_E_CLASSNOTREG);

    // Each transient and lasting code at each step of the processor's read.
    const std::wstring processor = Wide(testsupport::ComponentClass(ComponentTable[2]));
    for (const auto& [step, stepName] : {std::pair{Step::ExecQuery, "ExecQuery"}, std::pair{Step::Next, "Next"},
                                         std::pair{Step::Get, "Get"}}) {
        for (const ReadFailure& c : ReadFailures()) {
            const testsupport::RealWmiFault fault(step, c.result, processor);
            ASSERT_TRUE(fault.Installed()) << "cannot make WMI fail";
            const std::string name = std::string(stepName) + ": " + c.name;
            expect(name.c_str(), call(CreateWbemLocator, LibraryCallBounds), c.transient ? 0 : 1,
                   c.transient ? c.result : ERROR_SUCCESS);
        }
    }

    // The library's own bounds: a provider that never delivers, one instance
    // past its bound and all the reads past theirs.
    {
        const testsupport::RealWmiFault hung(Step::Next, WBEM_S_TIMEDOUT, processor);
        ASSERT_TRUE(hung.Installed());
        expect("hung provider", call(CreateWbemLocator, Short), 0, BoundReachedResult);
        expect("reads past their bound", call(CreateWbemLocator, {{2, 5000}, 300, 500}), 0, BoundReachedResult);
    }
    // Another call holding the turn past this one's bound.
    {
        const HeldCallEvents events;
        Buffer heldBuffer;
        std::int32_t held = -1;
        Outcome waiting;
        testsupport::RunWithDeadline("a call beside one held inside WMI", 60, [&] {
            std::thread holder([&] { held = RunGenerateHwid(heldBuffer.Data(), MakeHeldLocator, LibraryCallBounds); });
            WaitForSingleObject(heldEntered, INFINITE);
            waiting = call(CreateWbemLocator, Short);
            SetEvent(heldRelease);
            holder.join();
        });
        expect("held turn", waiting, 0, BoundReachedResult);
        EXPECT_EQ(held, 1);
    }
    // A call made again from inside one, as a callback that the apartment
    // dispatches while the first waits for WMI: the inner one's value, read
    // in the callback; the outer call then leaves its own.
    {
        FakeWmi reenteredWmi;
        Install(reenteredWmi, TypicalMachine);
        Outcome inner;
        reenteredWmi.OnExecQuery([&] {
            AllowAllocations allow;
            if (inner.result == -1) {
                Buffer innerBuffer;
                SetLastError(0xDEADBEEF);
                inner.result = RunGenerateHwidForHost(innerBuffer.Data(), MakeFakeLocator, LibraryCallBounds);
                inner.lastError = GetLastError();
                inner.untouched = innerBuffer.Untouched();
                inner.outsideCom = true;
            }
        });
        const Outcome outer = call(MakeFakeLocator, LibraryCallBounds, {false, &reenteredWmi});
        expect("re-entered call", inner, 0, ReenteredCallResult);
        expect("the call it was made from", outer, 1, ERROR_SUCCESS);
    }
    // Memory running out, wherever it does, and a step of the connection
    // failing: only the fakes can fail these without breaking WMI itself.
    {
        int failures = 0;
        for (int n = 1; n < 1000; ++n) {
            FakeWmi memoryWmi;
            Install(memoryWmi, TypicalMachine);
            const Outcome outcome = call(MakeFakeLocator, LibraryCallBounds, {false, &memoryWmi, n});
            if (!outcome.allocationFailed) {
                expect("no allocation failed", outcome, 1, ERROR_SUCCESS);
                break;
            }
            ++failures;
            expect(("allocation " + std::to_string(n) + " failed").c_str(), outcome, 0, E_OUTOFMEMORY);
        }
        EXPECT_GE(failures, 6);
    }
    for (const auto& [name, connect, blanket] :
         {std::tuple{"ConnectServer fails", static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), S_OK},
          std::tuple{"CoSetProxyBlanket fails", S_OK, E_ACCESSDENIED}}) {
        FakeWmi connectionWmi;
        Install(connectionWmi, TypicalMachine);
        connectionWmi.SetConnectResult(connect);
        connectionWmi.SetBlanketResult(blanket);
        expect(name, call(MakeFakeLocator, LibraryCallBounds, {false, &connectionWmi}), 0,
               FAILED(connect) ? connect : blanket);
    }
    // Set last: the releases on the way out, which here change the thread's
    // last error, come before it, with a 1 as with a 0.
    for (const HRESULT blanket : {S_OK, E_ACCESSDENIED}) {
        FakeWmi overwritingWmi;
        Install(overwritingWmi, TypicalMachine);
        overwritingWmi.SetBlanketResult(blanket);
        overwritingWmi.SetLastErrorOnRelease(0xBAADF00D);
        const Outcome outcome = call(MakeFakeLocator, LibraryCallBounds, {false, &overwritingWmi});
        EXPECT_EQ(overwritingWmi.Log().finalReleases.back(), "services");
        expect(FAILED(blanket) ? "teardown after a 0" : "teardown after a 1", outcome, FAILED(blanket) ? 0 : 1,
               FAILED(blanket) ? blanket : ERROR_SUCCESS);
    }
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(RunGenerateHwidForHost(nullptr, CreateWbemLocator, LibraryCallBounds), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_POINTER)) << "null buffer";
}

// What a failure says in words, for inspect and support: the step, the code
// with its name, transient or lasting, and what to do, for a failure of each
// kind as the run reports it.
TEST(HwidRunLastError, EachFailureIsDescribedWithItsStepCodeKindAndAction) {
    struct Case {
        const char* name;
        CallFailure failure;
        const char* step;
        const char* code;
        const char* codeName;
        bool lasting;
        const char* actionStart;
    };
    const Case cases[] = {
        {"multithreaded apartment", {CallStep::CoInitializeEx, RPC_E_CHANGED_MODE}, "CoInitializeEx", "0x80010106",
         "RPC_E_CHANGED_MODE", true, "Call from a thread that has not entered COM"},
        {"WMI switched off", {CallStep::CoCreateInstance, E_ACCESSDENIED}, "CoCreateInstance", "0x80070005",
         "E_ACCESSDENIED", true, "WMI is switched off or denied"},
        {"no locator registered", {CallStep::CoCreateInstance, REGDB_E_CLASSNOTREG}, "CoCreateInstance", "0x80040154",
         "REGDB_E_CLASSNOTREG", true, "WMI is missing or damaged"},
        {"hung provider", {CallStep::Next, BoundReachedResult, CallBound::Instance, 2}, "Next", "0x800705B4",
         "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", false, "Try again in a few minutes"},
        {"held turn", {CallStep::Turn, BoundReachedResult, CallBound::Turn}, "turn", "0x800705B4",
         "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", false, "Try again once the program's other calls are done"},
        {"re-entered", {CallStep::Turn, ReenteredCallResult}, "turn", "0x8007046B",
         "HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)", true, "Call from outside the callback"},
        {"WMI busy", {CallStep::ExecQuery, static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY), CallBound::None, 0},
         "ExecQuery", "0x80041045", "WBEM_E_SERVER_TOO_BUSY", false, "Try again in a few seconds"},
        {"memory", {CallStep::Get, E_OUTOFMEMORY, CallBound::None, 5}, "Get", "0x8007000E", "E_OUTOFMEMORY", false,
         "Memory ran out"},
        {"unknown code", {CallStep::ConnectServer, static_cast<HRESULT>(0x80071234)}, "ConnectServer", "0x80071234",
         "", false, "The library does not know this code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallFailureText text = DescribeCallFailure(c.failure);
        EXPECT_EQ(text.step, c.step);
        EXPECT_EQ(text.component, c.failure.row < ComponentCount ? ComponentTable[c.failure.row].name : "");
        EXPECT_EQ(text.code, c.code);
        EXPECT_EQ(text.codeName, c.codeName);
        EXPECT_EQ(text.lasting, c.lasting);
        EXPECT_EQ(IsLastingCallFailure(c.failure.code), c.lasting);
        EXPECT_EQ(text.action.rfind(c.actionStart, 0), 0u) << text.action;
        EXPECT_EQ(text.action.back(), '.');
        EXPECT_FALSE(text.reason.empty());
        // The one line carries all of it.
        for (const std::string& part : {text.code, text.codeName, text.reason, text.action, text.component,
                                        std::string(c.lasting ? "lasting" : "transient")}) {
            EXPECT_NE(text.line.find(part), std::string::npos) << part << " not in " << text.line;
        }
    }
}

}  // namespace
}  // namespace quorvel
