# find_package(QuorvelHwidGenerator) gives the imported target
# QuorvelHwidGenerator::QuorvelHwidGenerator: the DLL, its import library for
# this toolchain (MSVC or MinGW) and the public header. A package holds the
# DLL of one architecture; a 32-bit process cannot load a 64-bit DLL, nor the
# other way round, so a consumer of the other architecture is refused here.
get_filename_component(_quorvel_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_quorvel_architecture @QUORVEL_ARCHITECTURE@)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_quorvel_consumer_architecture x86)
else()
    set(_quorvel_consumer_architecture x64)
endif()
if(NOT _quorvel_consumer_architecture STREQUAL _quorvel_architecture)
    set(QuorvelHwidGenerator_FOUND FALSE)
    set(QuorvelHwidGenerator_NOT_FOUND_MESSAGE
        "${_quorvel_prefix} holds the ${_quorvel_architecture} QuorvelHwidGenerator.dll, but this project builds for ${_quorvel_consumer_architecture}: use the package for ${_quorvel_consumer_architecture} (-win32.zip for x86, -win64.zip for x64).")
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
