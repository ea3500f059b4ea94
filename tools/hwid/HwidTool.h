// The hwid command line: this machine's identifier and components, and the
// checks a licence server needs (check, compare, explain). Platform-free
// apart from where the machine's identifier and component texts come from,
// which the caller supplies.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "identifier/Identifier.h"
#include "rules/HwidReport.h"

namespace quorvel::tool {

// This machine's identifier, or nullopt with the reason in error.
using MachineHwidSource = std::function<std::optional<std::string>(std::string& error)>;

using rules::InspectedComponent;
using rules::MachineInspection;

// Why this machine's components could not be read. error is the whole
// reason in one line; where the reader knows the step that failed, the
// rest says it part by part (step empty otherwise).
struct MachineFailure {
    std::string error;
    std::string step;       // "CoInitializeEx", "ExecQuery", "turn", ...
    std::string component;  // the component being read, or empty
    std::string code;       // "0x80010106"
    std::string codeName;   // "RPC_E_CHANGED_MODE", or empty where unknown
    std::string reason;
    bool lasting = false;   // every call fails so until something changes
    std::string action;     // one sentence: what to do
};

// This machine's six component texts, or nullopt with the reason in failure.
using MachineInspectionSource = std::function<std::optional<MachineInspection>(MachineFailure& failure)>;

struct MachineSources {
    MachineHwidSource hwid;
    MachineInspectionSource inspection;
};

// Runs "hwid ARGS...": writes to out and err and returns the exit code.
// Where a source is missing (a platform with no WMI) its subcommand exits 2.
int RunHwidTool(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                const MachineSources& machine);

// The text between quotes: printable ASCII as it is, every other byte and
// '"' and '\' as \xNN, so that the bytes can be read back exactly.
std::string QuoteComponentText(const ComponentText& text);

}  // namespace quorvel::tool
