// The Node-API addon of the npm package: the library's identifier for
// JavaScript, as generate() (a promise) and generateSync().
//
// Every call runs on a thread of its own that the addon starts for it and
// that has never entered COM, so the library enters its single-threaded
// apartment there, whatever the host's own threads have done with COM
// (Electron's main thread is already a single-threaded apartment; another
// addon may have put libuv's pool threads into the multithreaded one). The
// library runs the calls of the process one at a time, within its bounds.
//
// A call gives an object: { hwid } with the 128 characters, or { code,
// transient, codeName, reason, action } with the library's reason for giving
// none (its thread's last error, 0 where it gave none; transient unless the
// library's table of failures says it lasts) in the library's words. The
// package turns that into its errors.
#include <windows.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "addon/AddonTestHooks.h"
#include "addon/NodeApi.h"
#include "identifier/Identifier.h"
#include "wmi/CallFailure.h"
#include "wmi/HwidRun.h"

namespace quorvel::addon {
namespace {

// The shipped addon waits as long as the DLL does; the test build's bounds
// are short, so that its tests of a stalled WMI end soon.
#if defined(QUORVEL_ADDON_TEST_BUILD)
constexpr CallBounds AddonCallBounds = {{250, 2000}, 4000, 60000};
#else
constexpr CallBounds AddonCallBounds = LibraryCallBounds;
#endif

// One call: what its thread found, for the host's thread to hand on.
struct Call {
    const NodeApi* api = nullptr;
    napi_deferred deferred = nullptr;
    napi_threadsafe_function done = nullptr;
    char hwid[HwidLength] = {};
    bool succeeded = false;
    DWORD reason = 0;
    // The library's words for the reason, where it has one.
    std::string codeName;
    std::string words;
    std::string action;
    bool lasting = false;
};

// The reason in the library's words; without memory for them, the code
// alone.
void Describe(Call& call) noexcept {
    if (call.reason == 0) {
        return;
    }
    call.lasting = IsLastingCallFailure(static_cast<HRESULT>(call.reason));
    try {
        CallFailureText text = DescribeCallFailureCode(static_cast<HRESULT>(call.reason));
        call.codeName = std::move(text.codeName);
        call.words = std::move(text.reason);
        call.action = std::move(text.action);
    } catch (...) {
        call.codeName.clear();
        call.words.clear();
        call.action.clear();
    }
}

// The library's call, as the DLL's export makes it, and its reason: the
// thread's last error right after a call that gave no identifier.
void RunCall(Call& call) noexcept {
    call.succeeded = RunGenerateHwidForHost(call.hwid, CreateWbemLocator, AddonCallBounds) == 1;
    call.reason = call.succeeded ? 0 : ::GetLastError();
    Describe(call);
}

DWORD WINAPI SyncThread(void* parameter) noexcept {
    RunCall(*static_cast<Call*>(parameter));
    return 0;
}

DWORD WINAPI AsyncThread(void* parameter) noexcept {
    Call* call = static_cast<Call*>(parameter);
    RunCall(*call);
    const NodeApi& api = *call->api;
    const napi_threadsafe_function done = call->done;
    // Once queued, the call belongs to Deliver; an environment that is
    // closing (a worker being terminated) takes nothing more.
    if (api.callThreadsafeFunction(done, call, napi_tsfn_nonblocking) != napi_ok) {
        delete call;
    }
    api.releaseThreadsafeFunction(done, napi_tsfn_release);
    return 0;
}

// The call's result as the object the package reads; null on a failure of
// Node-API itself (an exception is then pending).
napi_value ResultObject(const NodeApi& api, napi_env env, const Call& call) noexcept {
    napi_value result = nullptr;
    if (api.createObject(env, &result) != napi_ok) {
        return nullptr;
    }
    napi_value value = nullptr;
    if (call.succeeded) {
        if (api.createStringUtf8(env, call.hwid, HwidLength, &value) != napi_ok ||
            api.setNamedProperty(env, result, "hwid", value) != napi_ok) {
            return nullptr;
        }
        return result;
    }
    if (api.createUint32(env, call.reason, &value) != napi_ok ||
        api.setNamedProperty(env, result, "code", value) != napi_ok) {
        return nullptr;
    }
    if (call.reason != 0) {
        if (api.getBoolean(env, !call.lasting, &value) != napi_ok ||
            api.setNamedProperty(env, result, "transient", value) != napi_ok) {
            return nullptr;
        }
        const struct {
            const char* name;
            const std::string& text;
        } texts[] = {{"codeName", call.codeName}, {"reason", call.words}, {"action", call.action}};
        for (const auto& text : texts) {
            if (!text.text.empty() &&
                (api.createStringUtf8(env, text.text.data(), text.text.size(), &value) != napi_ok ||
                 api.setNamedProperty(env, result, text.name, value) != napi_ok)) {
                return nullptr;
            }
        }
    }
    return result;
}

// On the host's thread: settles the call's promise. Without an environment
// (it is being torn down) only the call is freed.
void Deliver(napi_env env, napi_value, void*, void* data) noexcept {
    Call* call = static_cast<Call*>(data);
    if (env != nullptr) {
        const NodeApi& api = *call->api;
        napi_value result = ResultObject(api, env, *call);
        if (result != nullptr) {
            api.resolveDeferred(env, call->deferred, result);
        } else {
            napi_value code = nullptr;
            napi_value message = nullptr;
            napi_value error = nullptr;
            api.createStringUtf8(env, "ERR_HWID_UNAVAILABLE", NAPI_AUTO_LENGTH, &code);
            api.createStringUtf8(env, "generateHwid: Node-API could not make the result", NAPI_AUTO_LENGTH,
                                 &message);
            api.createError(env, code, message, &error);
            api.rejectDeferred(env, call->deferred, error);
        }
    }
    delete call;
}

HANDLE StartThread(LPTHREAD_START_ROUTINE routine, Call* call) noexcept {
    // A small stack is plenty for the library; the reservation is all it costs.
    return ::CreateThread(nullptr, 256 * 1024, routine, call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

napi_value GenerateSync(napi_env env, napi_callback_info) noexcept {
    const NodeApi& api = *HostNodeApi();
    Call call;
    const HANDLE thread = StartThread(SyncThread, &call);
    if (thread == nullptr) {
        call.reason = static_cast<DWORD>(HRESULT_FROM_WIN32(::GetLastError()));
        Describe(call);
    } else {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
    return ResultObject(api, env, call);
}

napi_value Generate(napi_env env, napi_callback_info) noexcept {
    const NodeApi& api = *HostNodeApi();
    Call* call = new (std::nothrow) Call;
    if (call == nullptr) {
        api.throwError(env, "ERR_HWID_UNAVAILABLE", "generateHwid: out of memory");
        return nullptr;
    }
    call->api = &api;
    napi_value promise = nullptr;
    napi_value name = nullptr;
    if (api.createPromise(env, &call->deferred, &promise) != napi_ok ||
        api.createStringUtf8(env, "quorvel-hwid", NAPI_AUTO_LENGTH, &name) != napi_ok ||
        api.createThreadsafeFunction(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr, Deliver,
                                     &call->done) != napi_ok) {
        // The promise, if made, is never settled and goes with its scope.
        delete call;
        api.throwError(env, "ERR_HWID_UNAVAILABLE", "generateHwid: Node-API could not start the call");
        return nullptr;
    }
    const HANDLE thread = StartThread(AsyncThread, call);
    if (thread == nullptr) {
        // No thread: the result is delivered from here, on the next turn.
        call->reason = static_cast<DWORD>(HRESULT_FROM_WIN32(::GetLastError()));
        Describe(*call);
        const napi_threadsafe_function done = call->done;
        if (api.callThreadsafeFunction(done, call, napi_tsfn_nonblocking) != napi_ok) {
            delete call;
        }
        api.releaseThreadsafeFunction(done, napi_tsfn_release);
        return promise;
    }
    ::CloseHandle(thread);
    return promise;
}

bool AddFunction(const NodeApi& api, napi_env env, napi_value exports, const char* name,
                 napi_callback function) noexcept {
    napi_value value = nullptr;
    return api.createFunction(env, name, NAPI_AUTO_LENGTH, function, nullptr, &value) == napi_ok &&
           api.setNamedProperty(env, exports, name, value) == napi_ok;
}

}  // namespace

// Called for every environment that loads the addon (the main thread, each
// worker): it keeps nothing per environment, so each gets the same two
// functions.
napi_value Register(napi_env env, napi_value exports) noexcept {
    const NodeApi* api = HostNodeApi();
    if (api == nullptr) {
        // Nothing can be said through Node-API: the host's loader reports
        // a module that did not register.
        return nullptr;
    }
    if (!AddFunction(*api, env, exports, "generate", Generate) ||
        !AddFunction(*api, env, exports, "generateSync", GenerateSync) ||
        !AddTestHooks(*api, env, exports, AddFunction)) {
        return nullptr;
    }
    return exports;
}

}  // namespace quorvel::addon

// What Node-API looks for in a module it loads. Node-API 8 is in every
// Node.js from 12.22, 14.17 and 16 on, and in every Electron from 13 on.
extern "C" __declspec(dllexport) int32_t node_api_module_get_api_version_v1() {
    return NAPI_VERSION;
}

extern "C" __declspec(dllexport) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return quorvel::addon::Register(env, exports);
}
