# THIRD-PARTY-NOTICES.txt names what is linked into the DLL and hwid.exe and
# carries its licence texts, taken at build time from the Debian packages the
# toolchain's libraries and headers come from.
set(QUORVEL_NOTICES_FILE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
# The same list as JSON, which the bill of materials is made from.
set(QUORVEL_COMPONENT_FACTS ${PROJECT_BINARY_DIR}/third-party-components.json)
if(QUORVEL_LLVM_RUNTIME)
    # Zig's build: the licence files inside the installed Zig package.
    if(QUORVEL_ARCHITECTURE STREQUAL ARM64)
        set(_quorvel_platform "ARM64 Windows")
    else()
        set(_quorvel_platform "${QUORVEL_TARGET_BITS}-bit Windows")
    endif()
    find_program(QUORVEL_DPKG_QUERY dpkg-query)
    add_custom_command(OUTPUT ${QUORVEL_NOTICES_FILE}
        BYPRODUCTS ${QUORVEL_COMPONENT_FACTS}
        COMMAND ${CMAKE_COMMAND} -DZIG_DIR=${QUORVEL_ZIG_PACKAGE_DIR} -DDPKG_QUERY=${QUORVEL_DPKG_QUERY}
                "-DPRODUCT=${PROJECT_NAME} ${PROJECT_VERSION}" "-DPLATFORM=${_quorvel_platform}"
                -DOUTPUT=${QUORVEL_NOTICES_FILE} -DDEPFILE=${QUORVEL_NOTICES_FILE}.d
                -DFACTS=${QUORVEL_COMPONENT_FACTS}
                -P ${CMAKE_CURRENT_LIST_DIR}/release/AssembleLlvmRuntimeNotices.cmake
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/release/AssembleLlvmRuntimeNotices.cmake ${CMAKE_CURRENT_LIST_DIR}/release/NoticesText.cmake
        DEPFILE ${QUORVEL_NOTICES_FILE}.d
        COMMENT "Third-party notices"
        VERBATIM)
    add_custom_target(QuorvelHwidGenerator_notices ALL DEPENDS ${QUORVEL_NOTICES_FILE})
    if(QUORVEL_INSTALL)
        install(FILES ${QUORVEL_NOTICES_FILE} DESTINATION .)
    endif()
    unset(_quorvel_platform)
elseif(MINGW)
    find_program(QUORVEL_DPKG_QUERY dpkg-query)
    # QUORVEL_MINGW_GCC_DIR: GCC's own library folder, where a toolchain file
    # names one because its compiler does not search it (clang).
    add_custom_command(OUTPUT ${QUORVEL_NOTICES_FILE}
        BYPRODUCTS ${QUORVEL_COMPONENT_FACTS}
        COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} "-DLIBRARY_DIRS=${QUORVEL_MINGW_GCC_DIR}"
                -DDPKG_QUERY=${QUORVEL_DPKG_QUERY}
                "-DPRODUCT=${PROJECT_NAME} ${PROJECT_VERSION}" -DBITS=${QUORVEL_TARGET_BITS}
                -DOUTPUT=${QUORVEL_NOTICES_FILE} -DDEPFILE=${QUORVEL_NOTICES_FILE}.d
                -DFACTS=${QUORVEL_COMPONENT_FACTS}
                -P ${CMAKE_CURRENT_LIST_DIR}/release/AssembleNotices.cmake
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/release/AssembleNotices.cmake ${CMAKE_CURRENT_LIST_DIR}/release/NoticesText.cmake
        DEPFILE ${QUORVEL_NOTICES_FILE}.d
        COMMENT "Third-party notices"
        VERBATIM)
    add_custom_target(QuorvelHwidGenerator_notices ALL DEPENDS ${QUORVEL_NOTICES_FILE})
    # Missing only when the step found no notices for the toolchain.
    if(QUORVEL_INSTALL)
        install(FILES ${QUORVEL_NOTICES_FILE} DESTINATION . OPTIONAL)
    endif()
else()
    message(WARNING "THIRD-PARTY-NOTICES.txt: no notices for this toolchain; not a release "
        "(only Debian's MinGW-w64 toolchains are known).")
endif()
