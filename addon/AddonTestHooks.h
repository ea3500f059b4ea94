// What the test build of the addon adds to its exports: a stalled WMI in
// this process, through the tests' fault injection on the real WMI.
#pragma once

#include "addon/NodeApi.h"

namespace quorvel::addon {

using AddFunctionCall = bool (*)(const NodeApi& api, napi_env env, napi_value exports, const char* name,
                                 napi_callback function) noexcept;

#if defined(QUORVEL_ADDON_TEST_BUILD)
// stallWmi() and unstallWmi(): while stalled, Next on the processor's query
// waits out every timeout it is given and delivers nothing, as a provider
// that hangs does.
bool AddTestHooks(const NodeApi& api, napi_env env, napi_value exports, AddFunctionCall add) noexcept;
#else
inline bool AddTestHooks(const NodeApi&, napi_env, napi_value, AddFunctionCall) noexcept {
    return true;
}
#endif

}  // namespace quorvel::addon
