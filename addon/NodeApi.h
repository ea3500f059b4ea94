// The Node-API functions the addon calls, taken from the host process.
//
// A host's Node-API is exported by its executable (node.exe, electron.exe,
// or the app's own name for Electron and NW.js), so the addon imports no
// module for it: the functions are looked up in the process's executable,
// once, when the first environment registers the addon.
#pragma once

#define NAPI_VERSION 8
// Declarations only: nothing here is defined or exported by the addon.
#define NAPI_EXTERN
#include <node_api.h>

namespace quorvel::addon {

struct NodeApi {
    decltype(&napi_call_threadsafe_function) callThreadsafeFunction;
    decltype(&napi_create_error) createError;
    decltype(&napi_create_function) createFunction;
    decltype(&napi_create_object) createObject;
    decltype(&napi_create_promise) createPromise;
    decltype(&napi_create_string_utf8) createStringUtf8;
    decltype(&napi_create_threadsafe_function) createThreadsafeFunction;
    decltype(&napi_create_uint32) createUint32;
    decltype(&napi_get_boolean) getBoolean;
    decltype(&napi_reject_deferred) rejectDeferred;
    decltype(&napi_release_threadsafe_function) releaseThreadsafeFunction;
    decltype(&napi_resolve_deferred) resolveDeferred;
    decltype(&napi_set_named_property) setNamedProperty;
    decltype(&napi_throw_error) throwError;
};

// The host's functions, or null when its executable does not export every
// one of them (a host without Node-API 8).
const NodeApi* HostNodeApi() noexcept;

}  // namespace quorvel::addon
