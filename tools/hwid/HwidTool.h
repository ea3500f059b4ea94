// The hwid command line: this machine's identifier, and the checks a
// licence server needs (check, compare, explain). Platform-free apart from
// where the machine's identifier comes from, which the caller supplies.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tool {

// This machine's identifier, or nullopt with the reason in error.
using MachineHwidSource = std::function<std::optional<std::string>(std::string& error)>;

// Runs "hwid ARGS...": writes to out and err and returns the exit code.
// Without a source (a platform with no WMI) the no-argument form exits 2.
int RunHwidTool(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                const MachineHwidSource& machineHwid);

}  // namespace quorvel::tool
