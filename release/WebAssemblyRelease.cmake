# What a release takes from the wasm preset's build: the offline support page
# into the ZIP, and the npm package's tarball, with its SHA-256 file, beside
# the ZIP. Given a wasm build folder (-DQUORVEL_WASM_BUILD=build/wasm) that
# has been built; without one the package has neither, as before.
set(QUORVEL_WASM_BUILD "" CACHE PATH "A built wasm preset folder whose support page and npm tarball the release ships")
set(QUORVEL_README_SUPPORT_PAGE "")
if(QUORVEL_WASM_BUILD STREQUAL "")
    return()
endif()
# README.txt's line for it.
set(QUORVEL_README_SUPPORT_PAGE "support.html                       offline page for support staff: compares two
                                   identifiers in any browser, opened from disk
")
set(_quorvel_support_page ${QUORVEL_WASM_BUILD}/npm/quorvel-hwid/support.html)
set(_quorvel_npm_tarball ${QUORVEL_WASM_BUILD}/quorvel-hwid-${PROJECT_VERSION}.tgz)
foreach(_quorvel_file ${_quorvel_support_page} ${_quorvel_npm_tarball})
    if(NOT EXISTS ${_quorvel_file})
        message(FATAL_ERROR "QUORVEL_WASM_BUILD is ${QUORVEL_WASM_BUILD}, which has no ${_quorvel_file}: "
            "build it first (cmake --preset wasm && cmake --build --preset wasm)")
    endif()
endforeach()
# The wasm build's compiler, its WASI headers and Node, which assembles the
# page, shape its bytes: BUILDINFO.txt names their packages too.
# (the sysroot of cmake/toolchains/wasm32-wasi.cmake links to Debian's).
# The compiler is the one the wasm build recorded, by the path it ran.
load_cache(${QUORVEL_WASM_BUILD} READ_WITH_PREFIX _quorvel_wasm_ QUORVEL_NODE)
file(GLOB _quorvel_wasm_compiler_files ${QUORVEL_WASM_BUILD}/CMakeFiles/*/CMakeCXXCompiler.cmake)
set(QUORVEL_WASM_TOOLS ${_quorvel_wasm_QUORVEL_NODE} /usr/include/wasm32-wasi/stdio.h /usr/lib/wasm32-wasi/libc++.a)
foreach(_quorvel_file IN LISTS _quorvel_wasm_compiler_files)
    file(STRINGS ${_quorvel_file} _quorvel_wasm_compiler REGEX "^set\\(CMAKE_CXX_COMPILER \"")
    string(REGEX REPLACE "^set\\(CMAKE_CXX_COMPILER \"([^\"]*)\"\\)$" "\\1" _quorvel_wasm_compiler "${_quorvel_wasm_compiler}")
    list(APPEND QUORVEL_WASM_TOOLS ${_quorvel_wasm_compiler})
endforeach()
# The page carries the module, whose components the notices and the bill
# of materials name as inside support.html: as the wasm build found them.
set(QUORVEL_WASM_FACTS ${QUORVEL_WASM_BUILD}/npm/third-party-components.json)
if(NOT EXISTS ${QUORVEL_WASM_FACTS})
    message(FATAL_ERROR "QUORVEL_WASM_BUILD is ${QUORVEL_WASM_BUILD}, which has no ${QUORVEL_WASM_FACTS}: "
        "build it first (cmake --preset wasm && cmake --build --preset wasm)")
endif()
if(QUORVEL_INSTALL)
    install(FILES ${_quorvel_support_page} DESTINATION .)
endif()
get_filename_component(_quorvel_tarball_name ${_quorvel_npm_tarball} NAME)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${_quorvel_tarball_name} ${PROJECT_BINARY_DIR}/${_quorvel_tarball_name}.sha256
    COMMAND ${CMAKE_COMMAND} -E copy ${_quorvel_npm_tarball} ${PROJECT_BINARY_DIR}/${_quorvel_tarball_name}
    COMMAND sha256sum ${_quorvel_tarball_name} > ${_quorvel_tarball_name}.sha256
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS ${_quorvel_npm_tarball}
    COMMENT "The npm package beside the ZIP" VERBATIM)
add_custom_target(QuorvelHwidGenerator_npm_tarball ALL
    DEPENDS ${PROJECT_BINARY_DIR}/${_quorvel_tarball_name} ${PROJECT_BINARY_DIR}/${_quorvel_tarball_name}.sha256)
unset(_quorvel_support_page)
unset(_quorvel_npm_tarball)
unset(_quorvel_tarball_name)
unset(_quorvel_file)
unset(_quorvel_wasm_compiler)
unset(_quorvel_wasm_compiler_files)
unset(_quorvel_wasm_QUORVEL_NODE)
