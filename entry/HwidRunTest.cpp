/*
 * Runs RunGenerateHwid from end to end against a scripted WMI and checks its result, the bytes in
 * the buffer, the calls WMI saw and what was released. A test fills a FakeWmi from a Machine
 * through Install, points currentWmi at it and passes MakeFakeLocator, a plain function pointer
 * that can carry no state and so reads thread-local variables. What should come out is composed
 * from the same Machine by ExpectedHwid, without WMI. Because that state is per thread, currentWmi
 * must be set on the very thread that makes the call, and a test that starts threads does so
 * inside them.
 */
#include "entry/HwidRun.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "identifier/ComponentTable.h"
#include "identifier/HwidParser.h"
#include "identifier/Identifier.h"
#include "testsupport/AllocationFailure.h"
#include "testsupport/CanaryBuffer.h"
#include "testsupport/ComState.h"
#include "testsupport/Deadline.h"
#include "testsupport/FakeWmi.h"

namespace quorvel {
namespace {

using testsupport::AllowAllocations;
using Buffer = testsupport::CanaryBuffer;
using testsupport::FakeWmi;

// The fake WMI that this thread's locator factory hands out, and whether
// making the locator fails.
thread_local FakeWmi* currentWmi = nullptr;
thread_local HRESULT locatorResult = S_OK;
// Counts attempts on this thread, so 0 shows that a call gave up before it asked for a locator.
thread_local int locatorsMade = 0;

HRESULT MakeFakeLocator(IWbemLocator** locator) {
    // The fake's own allocations are not what the exhausted-memory test is about; it fails those
    // of the code under test.
    AllowAllocations allow;
    // Counted before the result is looked at, so a refused locator counts too.
    ++locatorsMade;
    if (FAILED(locatorResult)) {
        *locator = nullptr;
        return locatorResult;
    }
    *locator = currentWmi->NewLocator();
    return S_OK;
}

// The texts one machine's WMI would report. Adapters are a list because the last row of the table
// reads the second one, so the tests need machines with more and with fewer.
struct Machine {
    std::wstring board, disk, processor, os, memory;
    std::vector<std::wstring> adapters;
};

// Widens character by character, which is right for ASCII only, as the table's queries are.
std::wstring Wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }
// Cuts each character down to a char, so the machine texts in these tests must stay ASCII for the
// expected fields to match.
std::string Narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

// What WMI lists for each row of the component table, in its order.
std::vector<std::wstring> InstancesOf(const Machine& machine, std::size_t row) {
    switch (row) {
    case 0: return {machine.board};
    // The second disk is there to be passed over: ExpectedHwid uses machine.disk alone, so reading
    // the wrong instance would change the identifier.
    case 1: return {machine.disk, L"second disk"};
    case 2: return {machine.processor};
    case 3: return {machine.os};
    case 4: return {machine.memory};
    default: return machine.adapters;
    }
}

// Takes queries and properties from the component table itself, so the fake follows a changed
// table; only the fixed identifier in the first test notices such a change. A test that wants one
// row to fail calls SetQuery after this, to replace that row's answer.
void Install(FakeWmi& wmi, const Machine& machine) {
    for (std::size_t row = 0; row < ComponentCount; ++row) {
        const Component& component = ComponentTable[row];
        wmi.SetInstances(Wide(component.query), component.property, InstancesOf(machine, row));
    }
}

std::wstring QueryOf(std::size_t row) { return Wide(ComponentTable[row].query); }

// Uses the same MakeComponentField and ComposeHwid as the call under test, so a match proves that
// the right texts were read in the right order, not that the digest is unchanged.
std::string ExpectedHwid(const Machine& machine) {
    // The second adapter, or empty text when there is none: 66:77:88:99:aa:bb for TypicalMachine,
    // "" for a machine with one adapter.
    const std::string mac = machine.adapters.size() > 1 ? Narrow(machine.adapters[1]) : "";
    const ComponentFields fields = {
        MakeComponentField(Narrow(machine.board)), MakeComponentField(Narrow(machine.disk)),
        MakeComponentField(Narrow(machine.processor)), MakeComponentField(Narrow(machine.os)),
        MakeComponentField(Narrow(machine.memory)), MakeComponentField(mac)};
    const Hwid hwid = ComposeHwid(fields);
    return {hwid.begin(), hwid.end()};
}

// The fixed identifier in the first test depends on these texts. Three adapters are listed so that
// the one read is neither the first nor the last.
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
        // The tests may share a thread, so whatever an earlier one left in the thread-local
        // variables is replaced here.
        currentWmi = &wmi;
        locatorResult = S_OK;
        locatorsMade = 0;
        // A thread still inside COM from an earlier test would make the later checks on apartments
        // meaningless.
        ASSERT_TRUE(testsupport::ThreadIsOutsideCom());
    }
    void TearDown() override { currentWmi = nullptr; }

    FakeWmi wmi;
    Buffer buffer;
};

TEST_F(HwidRun, WritesTheIdentifierOfTheSixComponents) {
    Install(wmi, TypicalMachine);
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator), 1);

    EXPECT_EQ(buffer.Identifier(), ExpectedHwid(TypicalMachine));
    // Fixed bytes for fixed answers: whatever changes the table, the digest
    // or the layout changes identifiers that servers have stored.
    EXPECT_EQ(buffer.Identifier(),
              "WIN16405220598067986959-17731874345798877613-71206787327743443710-"
              "14071045014769722718-14374107958406148693-12603871699209941527");
    // The identifier above is WIN, six numbers of 20 digits and five dashes: 3 + 120 + 5 = 128
    // bytes. Nothing after them may change, so even a terminating null would fail here.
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
    // One Get per row: the first adapter is stepped over without its property being read.
    EXPECT_EQ(wmi.Log().getCalls, properties);
    // ReadComponents declares services before locator, and locals are destroyed in reverse order.
    // Swapping the two declarations breaks this and the next check.
    EXPECT_EQ(wmi.Log().finalReleases.back(), "services");
    EXPECT_EQ(wmi.Log().finalReleases[wmi.Log().finalReleases.size() - 2], "locator");
    // COM is left only after the last release.
    EXPECT_EQ(wmi.Log().releasedOutsideCom, std::vector<std::string>{});
}

TEST_F(HwidRun, ConnectsAndSetsTheBlanketAsDocumented) {
    Install(wmi, TypicalMachine);
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator), 1);

    // One connection serves all six queries.
    ASSERT_EQ(wmi.Log().connectCalls.size(), 1u);
    const testsupport::FakeWmiLog::ConnectCall& connect = wmi.Log().connectCalls[0];
    EXPECT_EQ(connect.resource, L"ROOT\\CIMV2");
    // With no user, password or authority given, WMI is reached as the current user.
    EXPECT_FALSE(connect.withUser || connect.withPassword || connect.withLocale || connect.withAuthority ||
                 connect.withContext);
    EXPECT_EQ(connect.securityFlags, 0);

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
    // Two roads to empty text are covered: here the query itself fails, while the adapter query
    // works but ends before a second instance.
    wmi.SetQuery(QueryOf(0), {static_cast<HRESULT>(WBEM_E_FAILED), false, {}});
    ASSERT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator), 1);

    const ParsedHwid parsed = ParseHwid(buffer.Identifier());
    // Must stop the test on failure, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
    const ComponentFields& fields = std::get<ComponentFields>(parsed);
    const ComponentField empty = MakeComponentField("");
    EXPECT_EQ(fields[0], empty);
    EXPECT_EQ(fields[5], empty);
    // A row that fails must leave its neighbours as they were.
    EXPECT_EQ(fields[2], MakeComponentField(Narrow(machine.processor)));
    EXPECT_EQ(wmi.Unreleased(), "");
}

// A read that WMI could not complete this time fails the call, so that a
// host never stores or compares an identifier that is not the machine's;
// what WMI refuses for good is digested as empty text, as always.
TEST_F(HwidRun, TransientReadFailuresGiveZeroAndLastingOnesEmptyFields) {
    struct Case {
        const char* name;
        HRESULT result;
        // Decides the outcome expected: true means result 0 and an untouched buffer, false means
        // result 1 with one empty field.
        bool transient;
    };
    const Case cases[] = {
        {"WMI out of memory", static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY), true},
        {"connection lost", RPC_E_DISCONNECTED, true},
        {"RPC server unavailable", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},
        {"server busy", static_cast<HRESULT>(WBEM_E_SERVER_TOO_BUSY), true},
        {"no such class", static_cast<HRESULT>(WBEM_E_INVALID_CLASS), false},
        {"access denied", static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), false},
        {"generic failure", static_cast<HRESULT>(WBEM_E_FAILED), false},
    };
    // Where the failure happens, and the field that then is empty text.
    struct Step {
        const char* name;
        // A plain function pointer, so the lambdas below capture nothing and get the fake and the
        // failure as arguments.
        void (*script)(FakeWmi& wmi, HRESULT result);
        std::size_t field;
    };
    // The three WMI calls a row's read depends on, one step for each. With seven results this
    // makes 21 runs.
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
             // One adapter is delivered and the enumeration then ends with the failure. The row
             // wants the second instance, so its read has to run into it.
             adapters.endResult = result;
             wmi.SetQuery(QueryOf(5), adapters);
         },
         5},
        {"Get of the processor's name",
         [](FakeWmi& wmi, HRESULT result) {
             // The query succeeds and delivers an instance; only reading its property fails.
             wmi.SetQuery(QueryOf(2),
                          {WBEM_S_NO_ERROR, true, {{{{L"Name", testsupport::FakeValue::GetFails(result)}}}}});
         },
         2},
    };
    for (const Step& step : steps) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << step.name << ": " << c.name);
            // A fresh fake for each run, so that its log and its count of unreleased objects
            // belong to this run alone.
            FakeWmi caseWmi;
            Install(caseWmi, TypicalMachine);
            step.script(caseWmi, c.result);
            currentWmi = &caseWmi;
            Buffer caseBuffer;

            const std::int32_t result = RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator);
            EXPECT_EQ(caseWmi.Unreleased(), "");
            EXPECT_EQ(caseWmi.Log().releasedOutsideCom, std::vector<std::string>{});
            EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
            if (c.transient) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(caseBuffer.Untouched());
                // No identifier was written, so there is nothing to parse.
                continue;
            }
            ASSERT_EQ(result, 1);
            const ParsedHwid parsed = ParseHwid(caseBuffer.Identifier());
            ASSERT_TRUE(std::holds_alternative<ComponentFields>(parsed));
            const ComponentFields& fields = std::get<ComponentFields>(parsed);
            const ComponentFields expected = std::get<ComponentFields>(ParseHwid(ExpectedHwid(TypicalMachine)));
            for (std::size_t field = 0; field < ComponentCount; ++field) {
                // Exactly one field may differ from the healthy machine's. For the processor step
                // that is index 2, shown as field 3 in the message.
                EXPECT_EQ(fields[field], field == step.field ? MakeComponentField("") : expected[field])
                    << "field " << field + 1;
            }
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
    // The hook runs inside ExecQuery, on the calling thread and with the call lock held, just
    // where a dispatched callback would come in.
    wmi.OnExecQuery([&] {
        AllowAllocations allow;
        // The hook runs at each query, but only the first makes an inner call, so exactly one
        // result is expected below.
        if (innerResults.empty()) {
            Buffer inner;
            innerResults.push_back(RunGenerateHwid(inner.Data(), MakeFakeLocator));
            innerUntouched = inner.Untouched();
        }
    });
    // Neither value is one a call returns, so a body that never got this far shows up as -1.
    std::int32_t outer = -1, again = -1;
    int locators = 0;
    // A re-entered call that waited for the lock would never return.
    testsupport::RunWithDeadline("the re-entered call", 60, [&] {
        // Set again because the body may run on another thread, where the fixture's thread-local
        // pointer does not reach.
        currentWmi = &wmi;
        outer = RunGenerateHwid(buffer.Data(), MakeFakeLocator);
        // Read here, on the calling thread and before the next call makes another locator.
        locators = locatorsMade;
        // The lock was let go: the next call works.
        Buffer next;
        again = RunGenerateHwid(next.Data(), MakeFakeLocator);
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
        // The final releases in order. A step that fails can release only what the steps before it
        // obtained.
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

        EXPECT_EQ(RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator), 0);
        EXPECT_TRUE(caseBuffer.Untouched());
        EXPECT_EQ(caseWmi.Unreleased(), "");
        EXPECT_EQ(caseWmi.Log().finalReleases, c.released);
        EXPECT_EQ(caseWmi.Log().releasedOutsideCom, std::vector<std::string>{});
        // No query may go out before the connection and its blanket both stand.
        EXPECT_TRUE(caseWmi.Log().execQueryCalls.empty());
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
    }
}

TEST_F(HwidRun, ExhaustedMemoryAnywhereGivesZeroAndReleasesEverything) {
    int failures = 0;
    // Failures that hit COM's allocator, where BSTRs come from, are counted apart to prove that
    // those paths were reached: at least 1 + 2 * 6 = 13.
    int bstrFailures = 0;
    // Run n makes the nth allocation of the call fail. If a call makes k allocations, runs 1 to k
    // each lose a different one and run k + 1 succeeds and ends the loop.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FakeWmi caseWmi;
        Install(caseWmi, TypicalMachine);
        currentWmi = &caseWmi;
        Buffer caseBuffer;
        std::int32_t result;
        bool failed;
        {
            // Lives only around the call, so that the fake's set-up and the checks below can
            // allocate freely.
            testsupport::FailNthAllocation failure(n);
            result = RunGenerateHwid(caseBuffer.Data(), MakeFakeLocator);
            failed = failure.Failed();
            bstrFailures += failure.FailedInComAllocator() ? 1 : 0;
        }
        EXPECT_EQ(caseWmi.Unreleased(), "");
        EXPECT_TRUE(testsupport::ThreadIsOutsideCom());
        // The call finished before its nth allocation, so each one it makes has already been
        // failed once.
        if (!failed) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(caseBuffer.Identifier(), ExpectedHwid(TypicalMachine));
            break;
        }
        ++failures;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(caseBuffer.Untouched());
        // Keeps a call that never gets through from looping for ever.
        ASSERT_LT(n, 1000);
    }
    // The query texts, and the texts too long to live inside a string.
    EXPECT_GE(failures, 6);
    // The namespace's BSTR and, per row, the query's and "WQL"'s.
    EXPECT_GE(bstrFailures, 1 + 2 * static_cast<int>(ComponentCount));
}

TEST_F(HwidRun, NullBufferReturnsZeroAtOnce) {
    EXPECT_EQ(RunGenerateHwid(nullptr, MakeFakeLocator), 0);
    EXPECT_EQ(locatorsMade, 0);
}

TEST_F(HwidRun, ThreadInTheMultithreadedApartmentGetsZeroAndStaysThere) {
    // A thread of its own, since the fixture's must stay outside COM. Its thread-local variables
    // start afresh, with a count of 0 and a locator result of S_OK.
    std::thread([] {
        FakeWmi threadWmi;
        Install(threadWmi, TypicalMachine);
        currentWmi = &threadWmi;
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        Buffer mtaBuffer;
        // COM will not turn a multithreaded apartment into a single-threaded one: CoInitializeEx
        // answers RPC_E_CHANGED_MODE. That failed entry must not be matched by CoUninitialize,
        // which would undo the host's own.
        EXPECT_EQ(RunGenerateHwid(mtaBuffer.Data(), MakeFakeLocator), 0);
        EXPECT_TRUE(mtaBuffer.Untouched());
        EXPECT_EQ(locatorsMade, 0);
        EXPECT_EQ(testsupport::ApartmentOfThisThread(), "MTA");
        CoUninitialize();
    }).join();
}

TEST_F(HwidRun, ThreadAlreadyInASingleThreadedApartmentStaysInIt) {
    Install(wmi, TypicalMachine);
    // S_OK and not S_FALSE: this is the thread's first initialisation, so the one below is the
    // only one the test owes.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(RunGenerateHwid(buffer.Data(), MakeFakeLocator), 1);
    // One uninitialisation too many inside the call would already have taken the thread out of its
    // apartment.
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
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so the loop ends once the recorded maximum is at least now.
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        ::Sleep(1);
        --inside;
    };
    // A starting gate: each thread counts itself down when its set-up is done, then spins until
    // all are ready, so that the calls really compete.
    std::atomic<int> waiting{ThreadCount};
    std::vector<std::string> results(ThreadCount), expected(ThreadCount);
    std::vector<std::string> leaks(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            Machine machine = TypicalMachine;
            machine.board += L"-" + std::to_wstring(t);
            // Thread 3 gets a board ending in -3 and the address 02:00:00:00:00:13. Starting at 10
            // keeps the last part at two digits, 10 to 25.
            machine.adapters[1] = L"02:00:00:00:00:" + std::to_wstring(10 + t);
            FakeWmi threadWmi;
            Install(threadWmi, machine);
            threadWmi.OnExecQuery(enterWmi);
            currentWmi = &threadWmi;
            // Each thread writes only its own element of these vectors, so they need no lock; the
            // main thread reads them after the joins.
            expected[t] = ExpectedHwid(machine);
            Buffer threadBuffer;
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            // 16 threads, 20 calls and six queries make 1920 passes through enterWmi, one after
            // another.
            for (int call = 0; call < 20; ++call) {
                if (RunGenerateHwid(threadBuffer.Data(), MakeFakeLocator) != 1) {
                    results[t] = "call failed";
                    return;
                }
                if (threadBuffer.Identifier() != expected[t]) {
                    // Leaves the wrong identifier in the buffer, so that it is recorded below and
                    // fails the comparison with its text shown.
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
    // Exactly 1: 0 would mean that the hook never ran, 2 or more that calls overlapped.
    EXPECT_EQ(mostInside.load(), 1);
}

}  // namespace
}  // namespace quorvel
