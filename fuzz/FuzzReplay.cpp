// The main of a fuzz target built without an engine. It runs
// LLVMFuzzerTestOneInput once on each file it is given, and on each file in
// each folder it is given, as libFuzzer's -runs=0 does; that is how the
// tests replay the seeds. With -max_total_time=SECONDS it then goes on
// running random mutations of those inputs for that long: blind to
// coverage, but it fuzzes where no engine exists for the platform (the
// Windows builds, under Wine). An input that aborts or crashes is written to
// crash-input in the working folder first. Exits 1 when it can read
// nothing.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

// The input being run, for the handler of a fault.
const Input* current = nullptr;

extern "C" void WriteCurrentInput(int signal) {
    if (current != nullptr) {
        if (std::FILE* file = std::fopen("crash-input", "wb")) {
            std::fwrite(current->data(), 1, current->size(), file);
            std::fclose(file);
        }
        std::fprintf(stderr, "signal %d: the input is in crash-input (%zu bytes)\n", signal, current->size());
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Run(Input input) {
    // Its own heap block, so that a read past the input is one past a heap
    // block, where the sanitizers see it.
    input.reserve(1);
    current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    current = nullptr;
}

bool ReadFile(const std::filesystem::path& path, std::vector<Input>& inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    inputs.emplace_back(bytes.begin(), bytes.end());
    return true;
}

// One random change: bytes flipped, set, inserted, removed, or a piece of
// another input spliced in.
Input Mutate(const std::vector<Input>& inputs, std::mt19937& random) {
    Input input = inputs[random() % inputs.size()];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 5) {
        case 0:
            if (at < input.size()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
        case 1:
            if (at < input.size()) input[at] = static_cast<std::uint8_t>(random());
            break;
        case 2:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
            break;
        case 3:
            if (at < input.size()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default: {
            const Input& other = inputs[random() % inputs.size()];
            if (other.empty()) break;
            const std::size_t from = random() % other.size();
            const std::size_t length = 1 + random() % (other.size() - from);
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + length));
        }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGABRT, WriteCurrentInput);
    std::signal(SIGSEGV, WriteCurrentInput);
    long seconds = 0;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string timeOption = "-max_total_time=";
        if (argument.rfind(timeOption, 0) == 0) {
            seconds = std::strtol(argument.c_str() + timeOption.size(), nullptr, 10);
            continue;
        }
        const std::filesystem::path path = argument;
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            if (!ReadFile(path, inputs)) return 1;
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file() && !ReadFile(entry.path(), inputs)) return 1;
        }
    }
    for (const Input& input : inputs) {
        Run(input);
    }
    std::fprintf(stderr, "%zu inputs run\n", inputs.size());
    if (inputs.empty()) {
        return 1;
    }
    if (seconds > 0) {
        std::mt19937 random(std::random_device{}());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        unsigned long long runs = 0;
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 1000; ++i, ++runs) {
                Run(Mutate(inputs, random));
            }
        }
        std::fprintf(stderr, "%llu mutated inputs run in %ld s\n", runs, seconds);
    }
    return 0;
}
