# Third-party code: an installed package first (vcpkg, MSYS2, a Linux
# distribution, or whatever CMAKE_PREFIX_PATH names), Debian's copies only
# as the fallback. A cross build searches just its own root for packages,
# never the host's, so there it is the fallback that finds them.

# GoogleTest, for the tests: gives GTest::gtest and GTest::gtest_main.
set(QUORVEL_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built with the tests when find_package(GTest) finds no package (Debian's googletest)")
function(quorvel_find_googletest)
    find_package(GTest QUIET)
    if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
        message(STATUS "GoogleTest: the installed package ${GTest_VERSION}")
        return()
    endif()
    set(sources ${QUORVEL_GOOGLETEST_SOURCES})
    if(NOT EXISTS ${sources}/CMakeLists.txt)
        message(FATAL_ERROR
            "The tests need GoogleTest, and neither find_package(GTest) nor ${sources} has it. "
            "Install it (Debian: googletest; MSYS2: the gtest package of your environment; vcpkg: gtest, "
            "with the static-runtime triplet, e.g. x64-windows-static), point GTest_DIR or "
            "CMAKE_PREFIX_PATH at it, or configure with -DQUORVEL_BUILD_TESTS=OFF.")
    endif()
    message(STATUS "GoogleTest: built from ${sources}")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${sources} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    target_link_libraries(gtest PRIVATE quorvel_test_code)
    target_link_libraries(gtest_main PRIVATE quorvel_test_code)
    if(QUORVEL_WASM)
        # No exceptions and no dup2 in the wasm C++ library: GoogleTest
        # without output capture, and without the -fexceptions it asks for.
        target_compile_definitions(gtest PUBLIC GTEST_HAS_STREAM_REDIRECTION=0)
        target_compile_options(gtest PRIVATE -fno-exceptions)
        target_compile_options(gtest_main PRIVATE -fno-exceptions)
    endif()
endfunction()

# CLI11 and nlohmann/json, header-only, for the hwid tool: gives CLI11::CLI11
# and nlohmann_json::nlohmann_json (or only the libraries named, e.g. just
# nlohmann_json where the tool's JSON is built without its command line).
# The fallback takes Debian's headers, but not /usr/include wholesale, which
# would put the host's C library before the target's: a folder of the
# build's own links to just these.
function(quorvel_find_tool_libraries)
    set(libraries ${ARGN})
    if(NOT libraries)
        set(libraries CLI11 nlohmann_json)
    endif()
    if(CLI11 IN_LIST libraries)
        find_package(CLI11 2 CONFIG QUIET)
    endif()
    find_package(nlohmann_json 3 CONFIG QUIET)
    set(fallback_include ${CMAKE_BINARY_DIR}/thirdparty/include)
    foreach(library ${libraries})
        if(library STREQUAL CLI11)
            set(target CLI11::CLI11)
            set(header_dir CLI)
            set(debian_package libcli11-dev)
        else()
            set(target nlohmann_json::nlohmann_json)
            set(header_dir nlohmann)
            set(debian_package nlohmann-json3-dev)
        endif()
        if(TARGET ${target})
            continue()
        endif()
        if(NOT EXISTS /usr/include/${header_dir})
            message(FATAL_ERROR
                "The hwid tool needs ${library}, and neither find_package(${library}) nor "
                "/usr/include/${header_dir} has it. Install it (Debian: ${debian_package}) or point "
                "${library}_DIR or CMAKE_PREFIX_PATH at it.")
        endif()
        file(MAKE_DIRECTORY ${fallback_include})
        file(CREATE_LINK /usr/include/${header_dir} ${fallback_include}/${header_dir} SYMBOLIC)
        add_library(${target} INTERFACE IMPORTED GLOBAL)
        target_include_directories(${target} SYSTEM INTERFACE ${fallback_include})
        message(STATUS "${library}: Debian's headers in /usr/include/${header_dir}")
    endforeach()
endfunction()

# quorvel_npm_ci(STAMP FROM FOLDER COMMENT): the npm packages that FROM's
# package.json and package-lock.json name, installed into FOLDER exactly as
# locked, without their install scripts; STAMP, the file that what needs
# them depends on, is touched once they are.
function(quorvel_npm_ci stamp from folder comment)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from}/package.json ${from}/package-lock.json ${folder}
        COMMAND ${QUORVEL_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        WORKING_DIRECTORY ${folder}
        DEPENDS ${from}/package.json ${from}/package-lock.json
        COMMENT "${comment}" VERBATIM)
    file(MAKE_DIRECTORY ${folder})
endfunction()
