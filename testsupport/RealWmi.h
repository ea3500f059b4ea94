// Test-side access to the machine's real WMI, by a route of its own: a
// query naming only the wanted property, instances fetched in batches.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <optional>
#include <string>
#include <vector>

#include "wmi/ComOwners.h"

namespace quorvel::testsupport {

// Connects to ROOT\CIMV2 on this thread, which must already be in COM.
ComPtr<IWbemServices> ConnectToRealWmi();

// The property of every instance of the class, in WMI's order; nullopt
// where it is not a string.
std::vector<std::optional<std::wstring>> ReadAllRealValues(IWbemServices* services,
                                                           const std::wstring& className,
                                                           const std::wstring& property);

// Printable ASCII text of a wide string that holds only ASCII.
std::string NarrowAscii(const std::wstring& text);

}  // namespace quorvel::testsupport
