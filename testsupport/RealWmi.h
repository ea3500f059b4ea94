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

// While it lives, one step of the real WMI in this process fails with the
// given result for every query whose text names the class: ExecQuery, Next
// on the query's enumerator (with nothing delivered; WBEM_S_TIMEDOUT after
// the timeout Next was given, as from a stalled provider), or Get on the
// last instance that enumerator delivered. Done by replacing the three
// methods in the tables that all of WMI's services, enumerators and
// instances share, in WMI's module, which is held loaded meanwhile. One at
// a time.
class RealWmiFault {
public:
    enum class Step { ExecQuery, Next, Get };
    RealWmiFault(Step step, HRESULT result, const std::wstring& className);
    ~RealWmiFault();
    RealWmiFault(const RealWmiFault&) = delete;
    RealWmiFault& operator=(const RealWmiFault&) = delete;

    bool Installed() const { return installed_; }

private:
    bool installed_ = false;
};

// Printable ASCII text of a wide string that holds only ASCII.
std::string NarrowAscii(const std::wstring& text);

}  // namespace quorvel::testsupport
