# Cross-compiles for 64-bit Windows with clang and lld, against Debian's
# MinGW-w64 headers and libraries and GCC's libstdc++ (the -posix variant),
# through the wrappers beside this file, which carry every option.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64/${MINGW_TRIPLET}-clang)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64/${MINGW_TRIPLET}-clang++)
# Where GCC's own libraries are, for the third-party notices.
set(QUORVEL_MINGW_GCC_DIR /usr/lib/gcc/${MINGW_TRIPLET}/12-posix)

# The tools that read and strip what lld wrote.
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14)
find_program(CMAKE_OBJDUMP NAMES ${MINGW_TRIPLET}-objdump)
find_program(CMAKE_NM NAMES ${MINGW_TRIPLET}-nm)
