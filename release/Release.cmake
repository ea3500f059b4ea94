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

# The build, not the machine, chooses each tool that shapes a shipped byte:
# a tool is found by its one name, from the Debian package that has it, and
# a missing one names that package rather than another tool standing in.
# A value given on the command line is the builder's own choice, and noted.
function(quorvel_find_release_tool variable program package)
    find_program(${variable} NAMES ${program})
    if(NOT ${variable})
        message(FATAL_ERROR "${program} is missing: install the Debian package ${package}")
    endif()
    get_filename_component(name "${${variable}}" NAME)
    if(NOT name STREQUAL program)
        message(WARNING "${variable} is ${${variable}}, not ${program}: the release is made with ${program}, "
            "and this one makes other bytes")
    endif()
endfunction()
if(MINGW_TRIPLET)
    string(REGEX REPLACE "-.*$" "" _quorvel_mingw_cpu "${MINGW_TRIPLET}")
    string(REPLACE "_" "-" _quorvel_mingw_cpu "${_quorvel_mingw_cpu}")
    set(QUORVEL_MINGW_BINUTILS_PACKAGE binutils-mingw-w64-${_quorvel_mingw_cpu})
    unset(_quorvel_mingw_cpu)
endif()
if(MINGW AND QUORVEL_ARCHITECTURE STREQUAL ARM64)
    # binutils has no ARM64 PE support: LLVM's dlltool, the one it has.
    quorvel_find_release_tool(QUORVEL_LLVM_DLLTOOL llvm-dlltool llvm)
    set(QUORVEL_DLLTOOL_PROGRAM ${QUORVEL_LLVM_DLLTOOL})
elseif(MINGW)
    # Both import libraries come from binutils' dlltool, whatever else the
    # machine has: llvm-dlltool makes other bytes.
    quorvel_find_release_tool(QUORVEL_BINUTILS_DLLTOOL ${MINGW_TRIPLET}-dlltool ${QUORVEL_MINGW_BINUTILS_PACKAGE})
    set(QUORVEL_DLLTOOL_PROGRAM ${QUORVEL_BINUTILS_DLLTOOL})
endif()

# No build folder or source folder inside an object file (assertions, debug
# information), whichever folder the build runs in.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
    # The last map that matches wins. The compiler's working folder, which
    # debug information records, is the build folder itself, wherever in
    # (or out of) the source folder it is: ".".
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=
                        -fdebug-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

if(NOT WIN32)
    return()
endif()

math(EXPR QUORVEL_TARGET_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/WebAssemblyRelease.cmake)

# BUILDINFO.txt: the commit, SOURCE_DATE_EPOCH, the preset and build type,
# the Debian package of every tool and library that shaped a shipped byte,
# and the command that rebuilds the package. Written at every build, so
# that it names the packages the build really used.
set(QUORVEL_PRESET "" CACHE STRING "The configure preset of this build (the presets set it)")
set(QUORVEL_BUILD_INFO_FILE ${PROJECT_BINARY_DIR}/BUILDINFO.txt)
if(MINGW)
    find_program(QUORVEL_DPKG_QUERY dpkg-query)
    find_package(Git QUIET)
    set(_quorvel_tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${QUORVEL_DLLTOOL_PROGRAM}
        ${CMAKE_COMMAND} ${CMAKE_MAKE_PROGRAM} ${CMAKE_FIND_ROOT_PATH}/include/windows.h
        ${CMAKE_FIND_ROOT_PATH}/include/wbemcli.h ${QUORVEL_OSSLSIGNCODE} ${QUORVEL_WASM_TOOLS})
    # The programs GCC's driver runs (Zig's compiler and linker are its own).
    set(_quorvel_driver_programs cc1plus as ld)
    if(QUORVEL_LLVM_RUNTIME)
        set(_quorvel_driver_programs)
    endif()
    foreach(_quorvel_program ${_quorvel_driver_programs})
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${_quorvel_program}
            OUTPUT_VARIABLE _quorvel_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT IS_ABSOLUTE "${_quorvel_path}")
            find_program(_quorvel_path_${_quorvel_program} NAMES ${_quorvel_path} NO_CACHE)
            set(_quorvel_path ${_quorvel_path_${_quorvel_program}})
        endif()
        list(APPEND _quorvel_tools ${_quorvel_path})
    endforeach()
    if(CMAKE_TOOLCHAIN_FILE)
        file(RELATIVE_PATH _quorvel_toolchain_file ${PROJECT_SOURCE_DIR} ${CMAKE_TOOLCHAIN_FILE})
    else()
        set(_quorvel_toolchain_file none)
    endif()
    if(QUORVEL_PRESET STREQUAL "")
        set(_quorvel_preset "none: configured without a preset")
    else()
        set(_quorvel_preset ${QUORVEL_PRESET})
    endif()
    add_custom_target(QuorvelHwidGenerator_buildinfo ALL
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QUORVEL_BUILD_INFO_FILE} -DPRODUCT=${PROJECT_NAME}
                -DVERSION=${PROJECT_VERSION} -DPLATFORM=${QUORVEL_PACKAGE_PLATFORM}
                -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE} -DEPOCH=${QUORVEL_SOURCE_DATE_EPOCH}
                -DPRESET=${_quorvel_preset} -DBUILD_TYPE=${CMAKE_BUILD_TYPE} -DTOOLCHAIN=${_quorvel_toolchain_file}
                -DDPKG_QUERY=${QUORVEL_DPKG_QUERY} "-DTOOLS=${_quorvel_tools}" -DFACTS=${QUORVEL_COMPONENT_FACTS}
                -DCMAKE_COMMAND_PATH=${CMAKE_COMMAND} -DSUPPORT_PAGE=$<BOOL:${QUORVEL_WASM_BUILD}>
                -P ${CMAKE_CURRENT_LIST_DIR}/WriteBuildInfo.cmake
        BYPRODUCTS ${QUORVEL_BUILD_INFO_FILE}
        COMMENT "BUILDINFO.txt"
        VERBATIM)
    add_dependencies(QuorvelHwidGenerator_buildinfo QuorvelHwidGenerator_notices)
    if(QUORVEL_INSTALL)
        install(FILES ${QUORVEL_BUILD_INFO_FILE} DESTINATION .)
    endif()
    unset(_quorvel_tools)
    unset(_quorvel_driver_programs)
    unset(_quorvel_path)
    unset(_quorvel_toolchain_file)
    unset(_quorvel_preset)
endif()

# Called last, once every other file of the package has its install rule:
# the bill of materials, which lists them all with their digests, and then
# the debug files, which go into the symbols archive, not the package.
function(quorvel_install_release_records)
    if(NOT QUORVEL_INSTALL)
        return()
    endif()
    if(MINGW)
        install(CODE "
            set(QUORVEL_SBOM_FACTS \"${QUORVEL_COMPONENT_FACTS}\")
            set(QUORVEL_SBOM_PRODUCT \"${PROJECT_NAME}\")
            set(QUORVEL_SBOM_VERSION \"${PROJECT_VERSION}\")
            set(QUORVEL_SBOM_EPOCH \"${QUORVEL_SOURCE_DATE_EPOCH}\")
            include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteSbom.cmake\")")
    endif()
    foreach(target QuorvelHwidGenerator hwid)
        if(TARGET ${target})
            get_target_property(debug_file ${target} QUORVEL_DEBUG_FILE)
            if(debug_file)
                install(FILES ${debug_file} DESTINATION bin COMPONENT symbols OPTIONAL)
            endif()
        endif()
    endforeach()
endfunction()

# The package: a README and the licence beside bin/, lib/ and include/, the
# same permissions whatever the umask, the same ZIP bytes whatever the time
# zone and whoever packs, and a SHA-256 file beside the ZIP.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
if(QUORVEL_INSTALL)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Debian's python3 rather than one in the packer's own home (pyenv's shims,
# say), which another packing user cannot run.
find_program(QUORVEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVEL_PYTHON)
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    set(QUORVEL_PYTHON ${Python3_EXECUTABLE} CACHE FILEPATH "The python3 that normalises the ZIPs" FORCE)
endif()
set(QUORVEL_RELEASE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

# The release checks build the release again with this build's Debian cross
# toolchain: for the toolchain the release is made with.
option(QUORVEL_RELEASE_CHECKS "Test the release: reproducibility, signing, the package" ON)
if(QUORVEL_BUILD_TESTS AND QUORVEL_RELEASE_CHECKS AND MINGW AND CMAKE_CROSSCOMPILING)
    # Rebuilds the release with this build's preset, as a vendor would.
    if(_quorvel_git_result EQUAL 0 AND NOT QUORVEL_PRESET STREQUAL "")
        add_test(NAME release.Reproducible
            COMMAND bash ${PROJECT_SOURCE_DIR}/release/check-reproducible.sh
                    --scratch ${PROJECT_BINARY_DIR}/release-check/reproducible --preset ${QUORVEL_PRESET}
                    --llvm-tools $<IF:$<BOOL:${QUORVEL_LLVM_RUNTIME}>,yes,no>
                    --support-page $<IF:$<STREQUAL:${QUORVEL_PRESET},windows>,yes,no>)
    endif()
    # The release check refuses forged ZIPs before any rebuild: once, in
    # the 64-bit GCC build (it does not depend on the target).
    if(QUORVEL_ARCHITECTURE STREQUAL x64 AND NOT QUORVEL_LLVM_RUNTIME)
        add_test(NAME release.VerifyRefuses
            COMMAND ${QUORVEL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/CheckVerifyRelease.py
                    --source-dir ${PROJECT_SOURCE_DIR} --scratch ${PROJECT_BINARY_DIR}/release-check/verify-refuses)
    endif()
    add_test(NAME release.Signed
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/CheckSigning.sh --source-dir ${PROJECT_SOURCE_DIR}
                --scratch ${PROJECT_BINARY_DIR}/release-check/signed --toolchain ${CMAKE_TOOLCHAIN_FILE}
                --architecture ${QUORVEL_ARCHITECTURE} --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM}
                --runner ${CMAKE_CROSSCOMPILING_EMULATOR} --reference-program $<TARGET_FILE:hwid>)
    add_test(NAME release.Package
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/CheckPackage.sh --build-dir ${PROJECT_BINARY_DIR}
                --scratch ${PROJECT_BINARY_DIR}/release-check/package --cxx-compiler ${CMAKE_CXX_COMPILER}
                --c-compiler ${CMAKE_C_COMPILER} --runner ${CMAKE_CROSSCOMPILING_EMULATOR}
                --source-dir ${PROJECT_SOURCE_DIR} --binutils-prefix ${MINGW_TRIPLET}-
                --cxx-runtime $<IF:$<BOOL:${QUORVEL_LLVM_RUNTIME}>,libc++,libstdc++>)
endif()
