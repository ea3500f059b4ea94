# Builds a static x86_64 Linux program with Zig, musl and LLVM's libc++.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-common.cmake)
