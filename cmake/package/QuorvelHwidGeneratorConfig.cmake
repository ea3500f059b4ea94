# find_package(QuorvelHwidGenerator) gives the imported target
# QuorvelHwidGenerator::QuorvelHwidGenerator: the DLL, its import library for
# this toolchain (MSVC or MinGW) and the public header.
get_filename_component(_quorvel_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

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
