// hwid's standard input, whatever it holds, behind "-" in each of the
// subcommands that read it: the first byte picks the command line, the rest
// is the input. Every exit is 0, 1 or 2; an exit 2 says why on standard
// error; under --json standard output is one JSON object, whatever the exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/hwid/HwidTool.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

const std::vector<std::vector<const char*>> CommandLines = {
    {"hwid", "check", "-"},
    {"hwid", "check", "-", "--json"},
    {"hwid", "explain", "-"},
    {"hwid", "explain", "-", "--json"},
    {"hwid", "compare", "-", "-"},
    {"hwid", "compare", "-", "-", "--json", "--min-matching", "3"},
    {"hwid", "compare", "-", "-", "--count-placeholders", "--json"},
    {"hwid", "-q", "compare", "-", "-"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<const char*>& args = CommandLines[data[0] % CommandLines.size()];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::ostringstream out, err;
    const int code = quorvel::tool::RunHwidTool(static_cast<int>(args.size()), args.data(), in, out, err, {});
    Require(code == 0 || code == 1 || code == 2);
    const std::string errText = err.str();
    if (code == 2) {
        Require(errText.rfind("hwid: ", 0) == 0 && errText.back() == '\n');
    }
    bool json = false;
    for (const char* arg : args) {
        json = json || std::string(arg) == "--json";
    }
    if (json) {
        const nlohmann::json object = nlohmann::json::parse(out.str(), nullptr, false);
        Require(!object.is_discarded() && object.is_object());
    }
    return 0;
}
