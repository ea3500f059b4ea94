# find_package(QuorvelHwidGenerator) gives the imported target
# QuorvelHwidGenerator::QuorvelHwidGenerator: the DLL, its import library for
# this toolchain (MSVC or MinGW) and the public header. A package holds the
# DLL of one architecture; a process loads only a DLL of its own architecture
# (x86, x64 or ARM64), so a consumer of another architecture is refused here.
get_filename_component(_quorvel_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_quorvel_architecture @QUORVEL_ARCHITECTURE@)

# ARM64 and x64 have pointers of the same size: the processor tells them
# apart (MSVC names it in the compiler's architecture).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_quorvel_consumer_architecture x86)
elseif(CMAKE_C_COMPILER_ARCHITECTURE_ID MATCHES "^ARM64" OR CMAKE_CXX_COMPILER_ARCHITECTURE_ID MATCHES "^ARM64"
       OR (NOT CMAKE_C_COMPILER_ARCHITECTURE_ID AND NOT CMAKE_CXX_COMPILER_ARCHITECTURE_ID
           AND CMAKE_SYSTEM_PROCESSOR MATCHES "^([Aa][Rr][Mm]64|aarch64)$"))
    set(_quorvel_consumer_architecture ARM64)
else()
    set(_quorvel_consumer_architecture x64)
endif()
if(NOT _quorvel_consumer_architecture STREQUAL _quorvel_architecture)
    set(QuorvelHwidGenerator_FOUND FALSE)
    set(QuorvelHwidGenerator_NOT_FOUND_MESSAGE
        "${_quorvel_prefix} holds the ${_quorvel_architecture} QuorvelHwidGenerator.dll, but this project builds for ${_quorvel_consumer_architecture}: use the package for ${_quorvel_consumer_architecture} (-win32.zip for x86, -win64.zip for x64, -winarm64.zip for ARM64).")
    unset(_quorvel_prefix)
    unset(_quorvel_architecture)
    unset(_quorvel_consumer_architecture)
    return()
endif()
unset(_quorvel_consumer_architecture)

if(NOT TARGET QuorvelHwidGenerator::QuorvelHwidGenerator)
    if(MSVC)
        set(_quorvel_implib "${_quorvel_prefix}/lib/QuorvelHwidGenerator.lib")
    else()
        set(_quorvel_implib "${_quorvel_prefix}/lib/libQuorvelHwidGenerator.dll.a")
    endif()
    add_library(QuorvelHwidGenerator::QuorvelHwidGenerator SHARED IMPORTED)
    set_target_properties(QuorvelHwidGenerator::QuorvelHwidGenerator PROPERTIES
        IMPORTED_LOCATION "${_quorvel_prefix}/bin/QuorvelHwidGenerator.dll"
        IMPORTED_IMPLIB "${_quorvel_implib}"
        INTERFACE_INCLUDE_DIRECTORIES "${_quorvel_prefix}/include")
    unset(_quorvel_implib)
endif()
unset(_quorvel_prefix)
unset(_quorvel_architecture)
