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

// Each function the addon calls: its Node-API name, and the member of
// NodeApi that holds it.
#define QUORVEL_NODE_API_FUNCTIONS(X)                             \
    X(napi_call_threadsafe_function, callThreadsafeFunction)       \
    X(napi_create_error, createError)                              \
    X(napi_create_function, createFunction)                        \
    X(napi_create_object, createObject)                            \
    X(napi_create_promise, createPromise)                          \
    X(napi_create_string_utf8, createStringUtf8)                   \
    X(napi_create_threadsafe_function, createThreadsafeFunction)   \
    X(napi_create_uint32, createUint32)                            \
    X(napi_get_boolean, getBoolean)                                \
    X(napi_reject_deferred, rejectDeferred)                        \
    X(napi_release_threadsafe_function, releaseThreadsafeFunction) \
    X(napi_resolve_deferred, resolveDeferred)                      \
    X(napi_set_named_property, setNamedProperty)                   \
    X(napi_throw_error, throwError)

struct NodeApi {
#define QUORVEL_NODE_API_MEMBER(name, member) decltype(&name) member;
    QUORVEL_NODE_API_FUNCTIONS(QUORVEL_NODE_API_MEMBER)
#undef QUORVEL_NODE_API_MEMBER
};

// The host's functions, or null when its executable does not export every
// one of them (a host without Node-API 8).
const NodeApi* HostNodeApi() noexcept;

}  // namespace quorvel::addon
