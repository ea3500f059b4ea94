# What makes the shipped files a release: the same bytes from the same commit
# wherever and whenever it is built, the third-party notices and a README in
# the package, a SHA-256 checksum beside the ZIP, and optional signing.
# Included from the top-level CMakeLists.txt before any target is made.

# Every timestamp the build writes (PE header, export directory, signature,
# ZIP entries) is SOURCE_DATE_EPOCH: the caller's, else the last commit's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QUORVEL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE QUORVEL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE _quorvel_git_result ERROR_QUIET)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE _quorvel_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        # A new commit or checkout moves HEAD's reflog: configure again then.
        if(_quorvel_git_result EQUAL 0 AND EXISTS ${_quorvel_git_dir}/logs/HEAD)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quorvel_git_dir}/logs/HEAD)
        endif()
    endif()
    if(NOT _quorvel_git_result EQUAL 0)
        set(QUORVEL_SOURCE_DATE_EPOCH "")
        message(WARNING "Neither SOURCE_DATE_EPOCH nor a git checkout: the build stamps its own time "
            "into the binaries and the package, so they are not reproducible.")
    endif()
endif()
if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "" AND NOT QUORVEL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${QUORVEL_SOURCE_DATE_EPOCH}', not a number of seconds since 1970")
endif()

if(NOT QUORVEL_SOURCE_DATE_EPOCH STREQUAL "")
    # GNU ld takes the PE timestamps from the environment of the link.
    foreach(lang C CXX)
        if(NOT CMAKE_${lang}_LINKER_LAUNCHER)
            set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVEL_SOURCE_DATE_EPOCH})
        endif()
    endforeach()
endif()

# No build folder or source folder inside an object file (assertions, debug
# information), whichever folder the build runs in.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

if(NOT WIN32)
    return()
endif()

math(EXPR QUORVEL_TARGET_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)

# The package: a README beside bin/, lib/ and include/, the same permissions
# whatever the umask, the same ZIP bytes whatever the time zone, and a
# SHA-256 file beside the ZIP.
configure_file(${CMAKE_CURRENT_LIST_DIR}/release/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
if(QUORVEL_INSTALL)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
configure_file(${CMAKE_CURRENT_LIST_DIR}/release/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

# The release checks build the release again with this build's Debian cross
# toolchain: for the toolchain the release is made with.
option(QUORVEL_RELEASE_CHECKS "Test the release: reproducibility, signing, the package" ON)
if(QUORVEL_BUILD_TESTS AND QUORVEL_RELEASE_CHECKS AND MINGW AND CMAKE_CROSSCOMPILING)
    file(RELATIVE_PATH _quorvel_toolchain ${PROJECT_SOURCE_DIR} ${CMAKE_TOOLCHAIN_FILE})
    if(_quorvel_git_result EQUAL 0)
        add_test(NAME release.Reproducible
            COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-reproducible.sh
                    --scratch ${PROJECT_BINARY_DIR}/release-check/reproducible --toolchain ${_quorvel_toolchain}
                    --triplet ${MINGW_TRIPLET})
    endif()
    add_test(NAME release.Signed
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release/CheckSigning.sh --source-dir ${PROJECT_SOURCE_DIR}
                --scratch ${PROJECT_BINARY_DIR}/release-check/signed --toolchain ${CMAKE_TOOLCHAIN_FILE}
                --architecture ${QUORVEL_ARCHITECTURE} --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM}
                --runner ${CMAKE_CROSSCOMPILING_EMULATOR} --reference-program $<TARGET_FILE:hwid>)
    add_test(NAME release.Package
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release/CheckPackage.sh --build-dir ${PROJECT_BINARY_DIR}
                --scratch ${PROJECT_BINARY_DIR}/release-check/package --cxx-compiler ${CMAKE_CXX_COMPILER}
                --c-compiler ${CMAKE_C_COMPILER} --runner ${CMAKE_CROSSCOMPILING_EMULATOR}
                --source-dir ${PROJECT_SOURCE_DIR}
                --cxx-runtime $<IF:$<BOOL:${QUORVEL_LLVM_RUNTIME}>,libc++,libstdc++>)
    unset(_quorvel_toolchain)
endif()
