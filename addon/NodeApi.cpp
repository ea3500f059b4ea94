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
    Complete = host != nullptr &&
               Find(host, "napi_call_threadsafe_function", Api.callThreadsafeFunction) &&
               Find(host, "napi_create_error", Api.createError) &&
               Find(host, "napi_create_function", Api.createFunction) &&
               Find(host, "napi_create_object", Api.createObject) &&
               Find(host, "napi_create_promise", Api.createPromise) &&
               Find(host, "napi_create_string_utf8", Api.createStringUtf8) &&
               Find(host, "napi_create_threadsafe_function", Api.createThreadsafeFunction) &&
               Find(host, "napi_create_uint32", Api.createUint32) &&
               Find(host, "napi_get_boolean", Api.getBoolean) &&
               Find(host, "napi_reject_deferred", Api.rejectDeferred) &&
               Find(host, "napi_release_threadsafe_function", Api.releaseThreadsafeFunction) &&
               Find(host, "napi_resolve_deferred", Api.resolveDeferred) &&
               Find(host, "napi_set_named_property", Api.setNamedProperty) &&
               Find(host, "napi_throw_error", Api.throwError);
    return TRUE;
}

}  // namespace

const NodeApi* HostNodeApi() noexcept {
    ::InitOnceExecuteOnce(&Found, FindAll, nullptr, nullptr);
    return Complete ? &Api : nullptr;
}

}  // namespace quorvel::addon
