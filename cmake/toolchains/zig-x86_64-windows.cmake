# Cross-compiles for 64-bit Windows with Zig and LLVM's libc++.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZIG_TARGET x86_64-windows-gnu)
set(LLVM_WINDOWS_TRIPLET x86_64-w64-mingw32)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows-common.cmake)
find_program(CMAKE_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
find_program(CMAKE_NM NAMES x86_64-w64-mingw32-nm)
