# What the Zig toolchain files for Linux share; each sets
# CMAKE_SYSTEM_PROCESSOR and ZIG_TARGET first. Zig 0.11.0
# (scripts/install-zig.sh) compiles with clang 16 and links with its own lld
# against musl and LLVM's libc++, libc++abi and libunwind, all built from its
# own sources: a static program that runs on any Linux of its machine, with
# no C library of the host's. The wrappers in zig/ beside this file call it.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/${ZIG_TARGET}-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/${ZIG_TARGET}-c++)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump llvm-objdump-14)
find_program(CMAKE_NM NAMES llvm-nm llvm-nm-14)
include(${CMAKE_CURRENT_LIST_DIR}/zig-common.cmake)
# The licence files of what Zig links in (musl, the LLVM runtime).
set(QUORVEL_ZIG_STATIC_LINUX ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Zig finds its own headers and libraries; nothing of the host's.
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_ZIG_LIB_DIR}/libc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake's compiler checks built as the optimised builds are, so that they
# link the runtimes Zig builds for those, not a set of their own
# (zig/zig-driver).
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
