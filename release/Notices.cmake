# THIRD-PARTY-NOTICES.txt names what is linked into the DLL and hwid.exe and
# carries its licence texts, taken at build time from the Debian packages the
# toolchain's libraries and headers come from.
set(QUORVEL_NOTICES_FILE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
# The same list as JSON, which the bill of materials is made from.
set(QUORVEL_COMPONENT_FACTS ${PROJECT_BINARY_DIR}/third-party-components.json)
# Each toolchain's own script: Zig's build takes the licence files inside
# the installed Zig package; Debian's MinGW-w64 ones the copyright files of
# the packages. QUORVEL_MINGW_GCC_DIR: GCC's own library folder, where a
# toolchain file names one because its compiler does not search it (clang).
set(_quorvel_notices_script)
if(QUORVEL_ZIG_STATIC_LINUX)
    set(_quorvel_notices_script AssembleLlvmRuntimeNotices.cmake)
    set(_quorvel_notices_arguments -DZIG_DIR=${QUORVEL_ZIG_PACKAGE_DIR} -DSYSTEM=Linux
        "-DPLATFORM=${CMAKE_SYSTEM_PROCESSOR} Linux")
    set(_quorvel_notices_optional)
elseif(QUORVEL_LLVM_RUNTIME)
    if(QUORVEL_ARCHITECTURE STREQUAL ARM64)
        set(_quorvel_platform "ARM64 Windows")
    else()
        set(_quorvel_platform "${QUORVEL_TARGET_BITS}-bit Windows")
    endif()
    set(_quorvel_notices_script AssembleLlvmRuntimeNotices.cmake)
    set(_quorvel_notices_arguments -DZIG_DIR=${QUORVEL_ZIG_PACKAGE_DIR} "-DPLATFORM=${_quorvel_platform}")
    set(_quorvel_module_notices_arguments ${_quorvel_notices_arguments})
    # Always written: a missing licence file fails the step.
    set(_quorvel_notices_optional)
    unset(_quorvel_platform)
elseif(MINGW)
    set(_quorvel_notices_script AssembleNotices.cmake)
    set(_quorvel_notices_arguments -DCOMPILER=${CMAKE_CXX_COMPILER} "-DLIBRARY_DIRS=${QUORVEL_MINGW_GCC_DIR}"
        -DBITS=${QUORVEL_TARGET_BITS})
    set(_quorvel_module_notices_arguments ${_quorvel_notices_arguments})
    # With the support page, its WebAssembly module's components.
    if(QUORVEL_WASM_FACTS)
        list(APPEND _quorvel_notices_arguments -DWASM_FACTS=${QUORVEL_WASM_FACTS})
    endif()
    # Missing only when the step found no notices for the toolchain.
    set(_quorvel_notices_optional OPTIONAL)
endif()

if(_quorvel_notices_script)
    find_program(QUORVEL_DPKG_QUERY dpkg-query)
    set(_quorvel_notices_script ${CMAKE_CURRENT_LIST_DIR}/${_quorvel_notices_script})
    add_custom_command(OUTPUT ${QUORVEL_NOTICES_FILE}
        BYPRODUCTS ${QUORVEL_COMPONENT_FACTS}
        COMMAND ${CMAKE_COMMAND} ${_quorvel_notices_arguments} -DDPKG_QUERY=${QUORVEL_DPKG_QUERY}
                "-DPRODUCT=${PROJECT_NAME} ${PROJECT_VERSION}"
                -DOUTPUT=${QUORVEL_NOTICES_FILE} -DDEPFILE=${QUORVEL_NOTICES_FILE}.d
                -DFACTS=${QUORVEL_COMPONENT_FACTS}
                -P ${_quorvel_notices_script}
        DEPENDS ${_quorvel_notices_script} ${CMAKE_CURRENT_LIST_DIR}/NoticesText.cmake
        DEPFILE ${QUORVEL_NOTICES_FILE}.d
        COMMENT "Third-party notices"
        VERBATIM)
    add_custom_target(QuorvelHwidGenerator_notices ALL DEPENDS ${QUORVEL_NOTICES_FILE})
    # What a module's notices are made with (quorvel_add_module_notices).
    if(DEFINED _quorvel_module_notices_arguments)
        set(QUORVEL_MODULE_NOTICES_COMMAND ${CMAKE_COMMAND} ${_quorvel_module_notices_arguments}
            -DDPKG_QUERY=${QUORVEL_DPKG_QUERY} "-DPRODUCT=${PROJECT_NAME} ${PROJECT_VERSION}")
        set(QUORVEL_MODULE_NOTICES_SCRIPT ${_quorvel_notices_script})
    endif()
    if(QUORVEL_INSTALL)
        install(FILES ${QUORVEL_NOTICES_FILE} DESTINATION . ${_quorvel_notices_optional})
    endif()
else()
    message(WARNING "THIRD-PARTY-NOTICES.txt: no notices for this toolchain; not a release "
        "(only Debian's MinGW-w64 toolchains and Zig's are known).")
endif()
unset(_quorvel_notices_script)
unset(_quorvel_notices_arguments)
unset(_quorvel_notices_optional)
unset(_quorvel_module_notices_arguments)

# quorvel_add_module_notices(FILE MODULE VARIABLE): FILE, the notices of
# MODULE, a module that holds the library as the DLL does (the Node-API
# addon): the DLL's components, inside MODULE, with their licence texts.
# VARIABLE is set to FILE, or to nothing where this toolchain has no notices.
function(quorvel_add_module_notices file module variable)
    set(${variable} "" PARENT_SCOPE)
    if(NOT QUORVEL_MODULE_NOTICES_COMMAND)
        return()
    endif()
    add_custom_command(OUTPUT ${file}
        COMMAND ${QUORVEL_MODULE_NOTICES_COMMAND} -DMODULE=${module} -DOUTPUT=${file} -DDEPFILE=${file}.d
                -P ${QUORVEL_MODULE_NOTICES_SCRIPT}
        DEPENDS ${QUORVEL_MODULE_NOTICES_SCRIPT} ${PROJECT_SOURCE_DIR}/release/NoticesText.cmake
        DEPFILE ${file}.d
        COMMENT "Third-party notices of ${module}"
        VERBATIM)
    set(${variable} ${file} PARENT_SCOPE)
endfunction()
