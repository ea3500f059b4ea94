# Cross-compiles for ARM64 Windows with Zig and LLVM's libc++.
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(ZIG_TARGET aarch64-windows-gnu)
set(LLVM_WINDOWS_TRIPLET aarch64-w64-mingw32)
set(MINGW_TRIPLET aarch64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows-common.cmake)
# binutils cannot read ARM64 images.
find_program(CMAKE_OBJDUMP NAMES llvm-objdump llvm-objdump-14)
find_program(CMAKE_NM NAMES llvm-nm llvm-nm-14)
