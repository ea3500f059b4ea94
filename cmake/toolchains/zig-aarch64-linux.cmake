# Builds a static aarch64 Linux program with Zig, musl and LLVM's libc++;
# its tests run under QEMU's user-mode emulator.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZIG_TARGET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-common.cmake)
find_program(QUORVEL_QEMU_AARCH64 qemu-aarch64-static)
if(QUORVEL_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU_AARCH64})
endif()
