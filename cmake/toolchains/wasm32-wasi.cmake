# Cross-compiles the platform-free code to WebAssembly (wasm32-wasi) with
# Debian's clang 14 and its wasm packages: wasi-libc, libc++ and libc++abi
# (built without exceptions and without <filesystem>) and compiler-rt.
#
# The sysroot beside this file holds links to just the wasm headers and
# libraries. Without a sysroot clang finds those but also the host's
# /usr/include, where a host header (nlohmann/json.hpp, say) would be taken
# silently in place of a missing target one.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/wasm32-wasi-sysroot)

# Debian's libc++ for wasm has no exceptions: nothing may throw, so nothing
# is compiled to.
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)

set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
