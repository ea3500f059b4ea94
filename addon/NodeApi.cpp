/*
 * Looks up the host executable's exports by name and hands out the table only when it is full.
 */
#include "addon/NodeApi.h"

#include <windows.h>

namespace quorvel::addon {
namespace {

INIT_ONCE Found = INIT_ONCE_STATIC_INIT;
NodeApi Api{};
bool Complete = false;

template <class Function>
bool Find(HMODULE host, const char* name, Function& function) noexcept {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(host, name)));
    return function != nullptr;
}

BOOL CALLBACK FindAll(INIT_ONCE*, void*, void**) noexcept {
    const HMODULE host = ::GetModuleHandleW(nullptr);
#define QUORVEL_FIND_NODE_API(name, member) &&Find(host, #name, Api.member)
    Complete = host != nullptr QUORVEL_NODE_API_FUNCTIONS(QUORVEL_FIND_NODE_API);
#undef QUORVEL_FIND_NODE_API
    // TRUE even when a name was missing: the search then counts as done, and later calls give null
    // without repeating it.
    return TRUE;
}

}  // namespace

const NodeApi* HostNodeApi() noexcept {
    ::InitOnceExecuteOnce(&Found, FindAll, nullptr, nullptr);
    return Complete ? &Api : nullptr;
}

}  // namespace quorvel::addon
