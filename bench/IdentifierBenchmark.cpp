// The identifier's computation on its own, natively.
#include <benchmark/benchmark.h>

#include <string>

#include "identifier/Identifier.h"

namespace {

// The same six texts as in HwidBenchmark.cpp, so the two programs' figures can be compared. They
// are built before main, outside the timed loops.
const std::string Texts[quorvel::ComponentCount] = {
    "MB-1234567890ABCDEF", "WD-WCC4N0123456", "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz",
    "00330-80000-00000-AA123", "A1B2C3D4E5F6A7B8", "66:77:88:99:aa:bb"};

void MakeComponentField(benchmark::State& state) {
    for (auto _ : state) {
        // Texts[2], the processor name, is the longest of the six. DoNotOptimize keeps the unused
        // result from being optimised away.
        benchmark::DoNotOptimize(quorvel::MakeComponentField(Texts[2]));
    }
}
BENCHMARK(MakeComponentField);

void SixFieldsAndOneIdentifier(benchmark::State& state) {
    for (auto _ : state) {
        quorvel::ComponentFields fields;
        for (std::size_t i = 0; i < quorvel::ComponentCount; ++i) {
            fields[i] = quorvel::MakeComponentField(Texts[i]);
        }
        benchmark::DoNotOptimize(quorvel::ComposeHwid(fields));
    }
}
BENCHMARK(SixFieldsAndOneIdentifier);

}  // namespace

BENCHMARK_MAIN();
