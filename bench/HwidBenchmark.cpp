// What a GenerateHwid call costs next to WMI itself, what the identifier's
// own computation costs, and whether calls leave memory or handles behind.
// Prints figures; passes or fails nothing.
#include <windows.h>
#include <psapi.h>
#include <wbemcli.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelHwidGenerator.h"
#include "identifier/ComponentTable.h"
#include "identifier/Identifier.h"
#include "testsupport/ProcessCounters.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same work as one call, written plainly against COM and WMI: enter
// COM, connect, the component table's queries, teardown. Of the library it
// takes only the table, whose constants run no code.
bool BaselineSixReads() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init)) return false;
    bool ok = false;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator)))) {
        BSTR resource = SysAllocString(L"ROOT\\CIMV2");
        if (SUCCEEDED(locator->ConnectServer(resource, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
            SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                        RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                        EOAC_NONE))) {
            ok = true;
            for (const quorvel::Component& row : quorvel::ComponentTable) {
                const std::string_view narrowQuery = row.query;
                BSTR query = SysAllocString(std::wstring(narrowQuery.begin(), narrowQuery.end()).c_str());
                BSTR language = SysAllocString(L"WQL");
                IEnumWbemClassObject* enumerator = nullptr;
                const HRESULT result = services->ExecQuery(language, query, 0x30, nullptr, &enumerator);
                SysFreeString(query);
                SysFreeString(language);
                if (SUCCEEDED(result) && enumerator) {
                    for (int position = 0;; ++position) {
                        IWbemClassObject* instance = nullptr;
                        ULONG returned = 0;
                        enumerator->Next(WBEM_INFINITE, 1, &instance, &returned);
                        if (returned == 0) break;
                        if (position == row.index) {
                            VARIANT value;
                            VariantInit(&value);
                            instance->Get(row.property, 0, &value, nullptr, nullptr);
                            VariantClear(&value);
                            instance->Release();
                            break;
                        }
                        instance->Release();
                    }
                }
                if (enumerator) enumerator->Release();
            }
        }
        SysFreeString(resource);
    }
    if (locator) locator->Release();
    if (services) services->Release();
    CoUninitialize();
    return ok;
}

// Nearest-rank percentile; values must not be empty. It sorts its own copy, so the caller's
// samples keep their call order. Adding 0.5 rounds to the nearest index: with 500 values, fraction
// 0.5 gives 250.0 and picks index 250, and 0.9 gives 449.6 and picks index 449.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// Wall time of one run of work, on a clock that is never set back. Being a template, it calls the
// lambda directly, with no std::function wrapper to add its own cost to the figure.
template <class Work>
double MicrosecondsOf(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Usage {
    SIZE_T privateBytes;
    DWORD handles;
};

// Committed private memory, the way Windows counts private bytes. Wine's
// process counters leave PrivateUsage at 0, so where it is 0 the address
// space is walked instead.
SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    // The extended structure begins with the same members as the plain one, which allows the cast.
    // The size passed tells Windows that the longer form, with PrivateUsage, is wanted.
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0) {
        return counters.PrivateUsage;
    }
    return quorvel::CountPrivateBytes();
}

// Braced initialisers run left to right, so memory is read before the handles are counted.
Usage CurrentUsage() { return {PrivateBytes(), quorvel::CountHandles()}; }

// The first match wins. The loop stops one short of the end, so a name given last without a value
// yields the fallback. Text that is not a number becomes 0 through atoi, not the fallback.
int Argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = Argument(argc, argv, "--pairs", 500);
    const int soakCalls = Argument(argc, argv, "--soak", 10000);
    const int cycles = Argument(argc, argv, "--cycles", 1000);

    HMODULE library = LoadLibraryW(L"QuorvelHwidGenerator.dll");
    const auto generateHwid = library ? reinterpret_cast<GenerateHwidFunction>(
                                            reinterpret_cast<void*>(GetProcAddress(library, "GenerateHwid")))
                                      : nullptr;
    if (!generateHwid) {
        std::fprintf(stderr, "cannot load GenerateHwid from QuorvelHwidGenerator.dll\n");
        return 1;
    }
    // Shared by all the calls below, which overwrite it. Its contents are never read here; only
    // the return value counts.
    char buffer[quorvel::HwidLength];

    // Warm-up: WMI's first queries build caches of their own.
    for (int i = 0; i < 50; ++i) {
        if (generateHwid(buffer) != 1 || !BaselineSixReads()) {
            std::fprintf(stderr, "a call failed during warm-up\n");
            return 1;
        }
    }

    // Call by call, alternating which goes first, so drift hits both alike.
    std::vector<double> library_us, baseline_us;
    for (int i = 0; i < pairs; ++i) {
        // Only the inner lambda is timed. push_back runs after the clock has stopped, so a vector
        // that has to grow does not lengthen the sample.
        const auto callLibrary = [&] { library_us.push_back(MicrosecondsOf([&] { generateHwid(buffer); })); };
        const auto callBaseline = [&] { baseline_us.push_back(MicrosecondsOf([] { BaselineSixReads(); })); };
        if (i % 2 == 0) {
            callLibrary();
            callBaseline();
        } else {
            callBaseline();
            callLibrary();
        }
    }
    const double libraryMedian = Percentile(library_us, 0.5), baselineMedian = Percentile(baseline_us, 0.5);
    std::printf("GenerateHwid vs. the same six reads done plainly, %d calls each, alternated:\n", pairs);
    std::printf("  GenerateHwid  median %9.1f us   p90 %9.1f us\n", libraryMedian, Percentile(library_us, 0.9));
    std::printf("  baseline      median %9.1f us   p90 %9.1f us\n", baselineMedian, Percentile(baseline_us, 0.9));
    // Below 1 the library is the faster of the two; 1.050 means it takes 5% longer than the plain
    // reads.
    std::printf("  ratio of medians (library / baseline): %.3f\n", libraryMedian / baselineMedian);

    // The identifier's own work: six fields and the composition.
    const std::string texts[quorvel::ComponentCount] = {
        "MB-1234567890ABCDEF", "WD-WCC4N0123456", "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz",
        "00330-80000-00000-AA123", "A1B2C3D4E5F6A7B8", "66:77:88:99:aa:bb"};
    constexpr int Rounds = 1000000;
    unsigned checksum = 0;
    const double composeUs = MicrosecondsOf([&] {
        for (int round = 0; round < Rounds; ++round) {
            quorvel::ComponentFields fields;
            for (std::size_t i = 0; i < quorvel::ComponentCount; ++i) {
                fields[i] = quorvel::MakeComponentField(texts[i]);
            }
            const quorvel::Hwid hwid = quorvel::ComposeHwid(fields);
            // Uses one character of each identifier, at a position that moves with the round, so
            // the optimiser cannot drop the work. The sum may wrap, which is well defined for
            // unsigned.
            checksum += static_cast<unsigned char>(hwid[static_cast<std::size_t>(round) % quorvel::HwidLength]);
        }
    });
    // Microseconds times 1000 are nanoseconds: a total of 500000 us over the million rounds prints
    // as 500.0 ns.
    std::printf("six fields and one identifier: %.1f ns per identifier (checksum %u)\n",
                composeUs * 1000.0 / Rounds, checksum);

    // Growth over many calls, after the warm-up above.
    const Usage before = CurrentUsage();
    int failed = 0;
    const double soakUs = MicrosecondsOf([&] {
        for (int i = 0; i < soakCalls; ++i) {
            // A failed call is counted and the loop goes on, so the growth figure still covers all
            // soakCalls calls.
            failed += generateHwid(buffer) == 1 ? 0 : 1;
        }
    });
    const Usage after = CurrentUsage();
    // The sizes are unsigned, so they are made signed before subtracting; a drop of 8192 bytes
    // then prints as -8 KiB. The division cuts toward zero, so growth of less than 1 KiB shows as
    // +0.
    std::printf("%d calls (%.1f s, %d failed): private bytes %+lld KiB (%llu -> %llu KiB), handles %+ld (%lu -> %lu)\n",
                soakCalls, soakUs / 1e6, failed,
                (static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes)) / 1024,
                static_cast<unsigned long long>(before.privateBytes / 1024),
                static_cast<unsigned long long>(after.privateBytes / 1024),
                static_cast<long>(after.handles) - static_cast<long>(before.handles), before.handles, after.handles);
    // Gives up the reference held since the start. While it was held, the cycles below would only
    // raise and lower the module's reference count, without loading or unloading anything.
    // generateHwid must not be called after this.
    FreeLibrary(library);

    // Hosts that load the library for each check: load, call, unload. The
    // first cycles let the loader and WMI settle.
    const auto cycle = [&] {
        HMODULE module = LoadLibraryW(L"QuorvelHwidGenerator.dll");
        if (!module) return false;
        const auto generate = reinterpret_cast<GenerateHwidFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "GenerateHwid")));
        // The result is settled before FreeLibrary, because generate points into the module. A
        // missing export counts as a failed cycle.
        const bool ok = generate && generate(buffer) == 1;
        FreeLibrary(module);
        return ok;
    };
    for (int i = 0; i < 20; ++i) {
        cycle();
    }
    // A new starting point, so whatever the soak and the settling cycles left behind is not
    // charged to the measured cycles.
    const Usage beforeCycles = CurrentUsage();
    int failedCycles = 0;
    const double cyclesUs = MicrosecondsOf([&] {
        for (int i = 0; i < cycles; ++i) {
            failedCycles += cycle() ? 0 : 1;
        }
    });
    const Usage afterCycles = CurrentUsage();
    std::printf("%d load, call, unload cycles (%.1f s, %d failed): private bytes %+lld KiB (%llu -> %llu KiB), "
                "handles %+ld (%lu -> %lu)\n",
                cycles, cyclesUs / 1e6, failedCycles,
                (static_cast<long long>(afterCycles.privateBytes) - static_cast<long long>(beforeCycles.privateBytes)) /
                    1024,
                static_cast<unsigned long long>(beforeCycles.privateBytes / 1024),
                static_cast<unsigned long long>(afterCycles.privateBytes / 1024),
                static_cast<long>(afterCycles.handles) - static_cast<long>(beforeCycles.handles), beforeCycles.handles,
                afterCycles.handles);
    // Only failed calls in the soak or the measured cycles make the exit code 1. Timings and
    // growth never do.
    return failed == 0 && failedCycles == 0 ? 0 : 1;
}
