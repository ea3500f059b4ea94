# What makes the shipped files a release: the same bytes from the same commit
# wherever and whenever it is built, the third-party notices and a README in
# the package, a SHA-256 checksum beside the ZIP, and optional signing.
# Included from the top-level CMakeLists.txt before any target is made.

# Every timestamp the build writes (PE header, export directory, signature,
# ZIP entries) is SOURCE_DATE_EPOCH: the caller's, else the last commit's.
# The checkout, whether or not SOURCE_DATE_EPOCH is given: the release
# checks need it either way.
find_package(Git QUIET)
if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _quorvel_commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _quorvel_git_result ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _quorvel_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit or checkout moves HEAD's reflog: configure again then.
    if(_quorvel_git_result EQUAL 0 AND EXISTS ${_quorvel_git_dir}/logs/HEAD)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quorvel_git_dir}/logs/HEAD)
    endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QUORVEL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(_quorvel_git_result EQUAL 0)
    set(QUORVEL_SOURCE_DATE_EPOCH "${_quorvel_commit_epoch}")
else()
    set(QUORVEL_SOURCE_DATE_EPOCH "")
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git checkout: the build stamps its own time "
        "into the binaries and the package, so they are not reproducible.")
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

# The configure preset, which BUILDINFO.txt records, and which names the
# build that the rebuild command makes.
set(QUORVEL_PRESET "" CACHE STRING "The configure preset of this build (the presets set it)")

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

# A release package: the Windows builds' ZIPs, and the static Linux hwid's
# archive (cmake/toolchains/zig-linux-common.cmake).
if(NOT WIN32 AND NOT QUORVEL_ZIG_STATIC_LINUX)
    return()
endif()
# The records of a package (notices, BUILDINFO.txt, the bill of materials):
# none where nothing is installed, as in a project that adds this one.
set(QUORVEL_RELEASE_RECORDS OFF)
if((MINGW OR QUORVEL_ZIG_STATIC_LINUX) AND QUORVEL_INSTALL)
    set(QUORVEL_RELEASE_RECORDS ON)
endif()

math(EXPR QUORVEL_TARGET_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
# The support page first: its WebAssembly module's components join the notices.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/WebAssemblyRelease.cmake)
endif()
if(QUORVEL_INSTALL)
    include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)
endif()

# The bill of materials is written with CycloneDX's own library, at the
# version that sbom-check/package-lock.json pins (its integrity hashes
# checked by npm ci), installed into the build folder: a build tool, of
# which nothing ships.
set(QUORVEL_SBOM_TOOLS ${PROJECT_BINARY_DIR}/sbom-check)
if(QUORVEL_RELEASE_RECORDS AND QUORVEL_INSTALL)
    find_program(QUORVEL_SBOM_NODE node)
    find_program(QUORVEL_SBOM_NPM npm)
endif()
# Without them (MSYS2, say) the install of a package whose components are
# known stops and says what to install.
if(QUORVEL_SBOM_NODE AND QUORVEL_SBOM_NPM)
    set(_quorvel_sbom_source ${CMAKE_CURRENT_LIST_DIR}/sbom-check)
    add_custom_command(OUTPUT ${QUORVEL_SBOM_TOOLS}/installed.stamp
        COMMAND ${CMAKE_COMMAND} -E copy ${_quorvel_sbom_source}/package.json ${_quorvel_sbom_source}/package-lock.json
                ${QUORVEL_SBOM_TOOLS}/
        COMMAND ${QUORVEL_SBOM_NPM} ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error
        COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_SBOM_TOOLS}/installed.stamp
        WORKING_DIRECTORY ${QUORVEL_SBOM_TOOLS}
        DEPENDS ${_quorvel_sbom_source}/package-lock.json
        COMMENT "CycloneDX's library for the bill of materials (npm ci)" VERBATIM)
    add_custom_command(OUTPUT ${QUORVEL_SBOM_TOOLS}/write.mjs
        COMMAND ${CMAKE_COMMAND} -E copy ${_quorvel_sbom_source}/write.mjs ${QUORVEL_SBOM_TOOLS}/write.mjs
        DEPENDS ${_quorvel_sbom_source}/write.mjs ${QUORVEL_SBOM_TOOLS}/installed.stamp VERBATIM)
    add_custom_target(QuorvelHwidGenerator_sbom_tools ALL DEPENDS ${QUORVEL_SBOM_TOOLS}/write.mjs)
    # What BUILDINFO.txt names of it: the packages the lock file pins.
    file(READ ${_quorvel_sbom_source}/package.json _quorvel_sbom_package)
    set(QUORVEL_SBOM_LIBRARY "@cyclonedx/cyclonedx-library")
    string(JSON _quorvel_sbom_version GET "${_quorvel_sbom_package}" devDependencies ${QUORVEL_SBOM_LIBRARY})
    string(APPEND QUORVEL_SBOM_LIBRARY " ${_quorvel_sbom_version}")
    unset(_quorvel_sbom_source)
    unset(_quorvel_sbom_package)
    unset(_quorvel_sbom_version)
endif()

# Debian's python3 rather than one in the packer's own home (pyenv's shims,
# say), which another packing user cannot run.
find_program(QUORVEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVEL_PYTHON AND (QUORVEL_INSTALL OR QUORVEL_BUILD_TESTS))
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    set(QUORVEL_PYTHON ${Python3_EXECUTABLE} CACHE FILEPATH "The python3 that normalises the packages" FORCE)
endif()

# BUILDINFO.txt: the commit, SOURCE_DATE_EPOCH, the preset and build type,
# the Debian package of every tool and library that shaped a shipped byte,
# and the command that rebuilds the package. Written at every build, so
# that it names the packages the build really used.
set(QUORVEL_BUILD_INFO_FILE ${PROJECT_BINARY_DIR}/BUILDINFO.txt)
if(QUORVEL_RELEASE_RECORDS)
    find_program(QUORVEL_DPKG_QUERY dpkg-query)
    find_package(Git QUIET)
    # The archiver of the static libraries linked into the shipped files;
    # Python, which sets the Zig modules' PE timestamps; Node, which writes
    # the bill of materials.
    set(_quorvel_tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${QUORVEL_DLLTOOL_PROGRAM}
        ${CMAKE_AR} ${CMAKE_RANLIB} ${CMAKE_COMMAND} ${CMAKE_MAKE_PROGRAM} ${QUORVEL_SBOM_NODE} ${QUORVEL_WASM_TOOLS})
    if(MINGW)
        list(APPEND _quorvel_tools ${CMAKE_FIND_ROOT_PATH}/include/windows.h
            ${CMAKE_FIND_ROOT_PATH}/include/wbemcli.h ${QUORVEL_OSSLSIGNCODE})
    endif()
    # The programs GCC's driver runs (Zig's compiler and linker are its own).
    set(_quorvel_driver_programs cc1plus as ld)
    if(QUORVEL_LLVM_RUNTIME OR QUORVEL_ZIG_STATIC_LINUX)
        set(_quorvel_driver_programs)
    endif()
    if(QUORVEL_LLVM_RUNTIME)
        list(APPEND _quorvel_tools ${Python3_EXECUTABLE})
    endif()
    # ...and writes GNU ld's PDBs anew.
    if(MINGW AND NOT QUORVEL_LLVM_RUNTIME AND NOT QUORVEL_MINGW_LLD)
        list(APPEND _quorvel_tools ${QUORVEL_PYTHON})
    endif()
    # Python writes the Linux archive's bytes anew when it normalises it.
    if(QUORVEL_ZIG_STATIC_LINUX)
        list(APPEND _quorvel_tools ${QUORVEL_PYTHON})
    endif()
    # Zig itself: from npm, not Debian, so recorded by its own digest.
    set(_quorvel_zig_program)
    if(QUORVEL_ZIG_PACKAGE_DIR)
        set(_quorvel_zig_program ${QUORVEL_ZIG_PACKAGE_DIR}/zig)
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
                -DZIG=${_quorvel_zig_program}
                -DARCHIVE=${QUORVEL_PACKAGE_EXTENSION} "-DNPM_TOOLS=${QUORVEL_SBOM_LIBRARY}"
                -P ${CMAKE_CURRENT_LIST_DIR}/WriteBuildInfo.cmake
        BYPRODUCTS ${QUORVEL_BUILD_INFO_FILE}
        COMMENT "BUILDINFO.txt"
        VERBATIM)
    add_dependencies(QuorvelHwidGenerator_buildinfo QuorvelHwidGenerator_notices)
    if(TARGET QuorvelHwidGenerator_sbom_tools)
        add_dependencies(QuorvelHwidGenerator_buildinfo QuorvelHwidGenerator_sbom_tools)
    endif()
    if(QUORVEL_INSTALL)
        install(FILES ${QUORVEL_BUILD_INFO_FILE} DESTINATION .)
    endif()
    unset(_quorvel_tools)
    unset(_quorvel_driver_programs)
    unset(_quorvel_path)
    unset(_quorvel_toolchain_file)
    unset(_quorvel_preset)
    unset(_quorvel_zig_program)
endif()

# Called last, once every other file of the package has its install rule:
# the bill of materials, which lists them all with their digests, and then
# the debug files, which go into the symbols archive, not the package.
function(quorvel_install_release_records)
    if(NOT QUORVEL_INSTALL)
        return()
    endif()
    if(QUORVEL_RELEASE_RECORDS)
        install(CODE "
            set(QUORVEL_SBOM_FACTS \"${QUORVEL_COMPONENT_FACTS}\")
            set(QUORVEL_SBOM_PRODUCT \"${PROJECT_NAME}\")
            set(QUORVEL_SBOM_VERSION \"${PROJECT_VERSION}\")
            set(QUORVEL_SBOM_EPOCH \"${QUORVEL_SOURCE_DATE_EPOCH}\")
            set(QUORVEL_SBOM_DESCRIPTION \"${QUORVEL_SBOM_DESCRIPTION}\")
            set(QUORVEL_SBOM_TYPE \"${QUORVEL_SBOM_TYPE}\")
            set(QUORVEL_SBOM_NODE \"${QUORVEL_SBOM_NODE}\")
            set(QUORVEL_SBOM_WRITER \"${QUORVEL_SBOM_TOOLS}/write.mjs\")
            include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteSbom.cmake\")")
    endif()
    foreach(target QuorvelHwidGenerator hwid)
        if(TARGET ${target})
            # Whatever builds a shipped binary (scripts/hwid.sh builds hwid
            # alone) builds the package's other files too, so that the
            # package can be installed then.
            foreach(part QuorvelHwidGenerator_buildinfo QuorvelHwidGenerator_msvc_implib
                    QuorvelHwidGenerator_mingw_implib)
                if(TARGET ${part})
                    add_dependencies(${target} ${part})
                endif()
            endforeach()
            get_target_property(debug_file ${target} QUORVEL_DEBUG_FILE)
            if(debug_file)
                # Only in the symbols archive: a plain install leaves them out.
                install(FILES ${debug_file} DESTINATION bin COMPONENT symbols OPTIONAL EXCLUDE_FROM_ALL)
            endif()
        endif()
    endforeach()
endfunction()

# The package: a README and the licence beside bin/, lib/ and include/, the
# same permissions whatever the umask, the same ZIP bytes whatever the time zone and whoever
# packs, and a SHA-256 file beside the ZIP.
# Each package's README.txt is for its own platform and files: the Linux
# program's, or the DLL's, which names the symbols ZIP only where the build
# makes one.
if(QUORVEL_ZIG_STATIC_LINUX)
    set(_quorvel_readme README-linux.txt.in)
else()
    set(_quorvel_readme README.txt.in)
    if(QUORVEL_ARCHITECTURE STREQUAL ARM64)
        set(QUORVEL_README_PLATFORM "ARM64 Windows")
    else()
        set(QUORVEL_README_PLATFORM "${QUORVEL_TARGET_BITS}-bit Windows (${QUORVEL_ARCHITECTURE})")
    endif()
    if(QUORVEL_LLVM_RUNTIME)
        set(QUORVEL_README_SYMBOLS "
The public symbols of the DLL and hwid.exe are in the symbols ZIP of the
same name with -symbols (PDB files for WinDbg and Visual Studio): unpack it
here for a debugger.
")
    else()
        set(QUORVEL_README_SYMBOLS "
The debug information of the DLL and hwid.exe is in the symbols ZIP of the
same name with -symbols (DWARF for gdb and lldb, PDB files for WinDbg and
Visual Studio): unpack it here for a debugger.
")
    endif()
endif()
# The project's licence goes into every package, and its README names it.
set(QUORVEL_README_LICENSE "LICENSE                            the licence of ${PROJECT_NAME} (MIT)
")
if(QUORVEL_INSTALL)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/${_quorvel_readme} ${PROJECT_BINARY_DIR}/README.txt @ONLY)
unset(_quorvel_readme)
if(QUORVEL_INSTALL)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# cpack's own install makes folders with the umask's mode, which a tar.gz
# records.
if(QUORVEL_ZIG_STATIC_LINUX)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/FolderModes.cmake)
endif()
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(QUORVEL_RELEASE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

# The release checks (tests/) build the release again with this build's
# Debian cross toolchain: for the toolchain the release is made with.
option(QUORVEL_RELEASE_CHECKS "Test the release: reproducibility, signing, the package" ON)
option(QUORVEL_RELEASE_REBUILD_CHECK "With the release checks, the one that rebuilds the release from two clones" ON)
