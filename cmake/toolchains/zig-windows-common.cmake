# What the Zig toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# ZIG_TARGET first. Zig 0.11.0 (scripts/install-zig.sh) compiles and links
# with clang 16 and its own lld against its own MinGW-w64 headers and
# runtime and LLVM's libc++, libc++abi and libunwind, through the wrappers
# in zig/ beside this file. Resources and import libraries are made with
# Debian's LLVM tools, which know every Windows architecture.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/${ZIG_TARGET}-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/${ZIG_TARGET}-c++)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14)
# Where the DLL's C++ runtime comes from: the LLVM runtime's own files
# (cmake/LlvmRuntime.cmake, the third-party notices).
include(${CMAKE_CURRENT_LIST_DIR}/zig-common.cmake)
set(QUORVEL_LLVM_RUNTIME_SOURCE_DIR ${QUORVEL_ZIG_LIB_DIR})
set(CMAKE_RC_FLAGS_INIT "--target=${LLVM_WINDOWS_TRIPLET} -I${QUORVEL_ZIG_LIB_DIR}/libc/include/any-windows-any")

# Zig finds its own headers and libraries; nothing of the host's.
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_ZIG_LIB_DIR}/libc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake's compiler checks built as the optimised builds are, for size
# (cmake/CompilerOptions.cmake gives Release -Os too), so that they link the
# runtimes Zig builds for those, not a set of their own (zig/zig-driver).
set(CMAKE_TRY_COMPILE_CONFIGURATION MinSizeRel)
