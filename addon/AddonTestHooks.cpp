/*
 * Adds two functions to the exports that create and drop one fault object shared by the whole
 * process, so a stall begun in one environment lasts until some environment ends it.
 */
#include "addon/AddonTestHooks.h"

#include <windows.h>

#include <memory>

#include "testsupport/RealWmi.h"

namespace quorvel::addon {
namespace {

std::unique_ptr<testsupport::RealWmiFault> Stall;

napi_value StallWmi(napi_env env, napi_callback_info) noexcept {
    const NodeApi& api = *HostNodeApi();
    if (!Stall) {
        Stall = std::make_unique<testsupport::RealWmiFault>(testsupport::RealWmiFault::Step::Next,
                                                            WBEM_S_TIMEDOUT, L"Win32_Processor");
    }
    // A fault that did not install is dropped, so that the next call builds a new one.
    if (!Stall->Installed()) {
        Stall.reset();
        api.throwError(env, nullptr, "cannot stall WMI in this process");
    }
    return nullptr;
}

napi_value UnstallWmi(napi_env, napi_callback_info) noexcept {
    Stall.reset();
    return nullptr;
}

}  // namespace

bool AddTestHooks(const NodeApi& api, napi_env env, napi_value exports, AddFunctionCall add) noexcept {
    return add(api, env, exports, "stallWmi", StallWmi) && add(api, env, exports, "unstallWmi", UnstallWmi);
}

}  // namespace quorvel::addon
