// Where hwid.exe gets this machine's identifier and component texts: the
// identifier from QuorvelHwidGenerator.dll, loaded the way any host loads
// it; the texts through the library's own reader. Windows only.
#pragma once

#include <optional>
#include <string>

#include "tools/hwid/HwidTool.h"
#include "wmi/HwidRun.h"

namespace quorvel::tool {

// The DLL's identifier; on a 0, the code it left as the thread's last
// error, described, in error.
std::optional<std::string> GenerateWithLibrary(std::string& error);

// The six texts as a call reads them, with the given locator and bounds;
// on a failure the step, the code and what to do in failure.
std::optional<MachineInspection> InspectWithLibraryReader(MachineFailure& failure,
                                                          LocatorFactory makeLocator = CreateWbemLocator,
                                                          const CallBounds& bounds = LibraryCallBounds);

}  // namespace quorvel::tool
