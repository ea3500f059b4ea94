# The ARM64 build's tests run under arm64 Wine in an arm64 Debian root,
# emulated by QEMU (scripts/arm64-wine.sh), where a process start costs
# seconds. So each test program runs once, whole, as one test (no
# discovery, which would start every program at the start of the run), and
# only the DLL's own tests run: those of the library's parts are the same
# code as in the x64 builds. Every test here is skipped, with the reason,
# where the machine cannot run ARM64 programs. Included from the top-level
# CMakeLists.txt for an ARM64 cross build.
set(QUORVEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/arm64-wine-run.sh.in ${CMAKE_BINARY_DIR}/arm64-wine-run.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/arm64-wine-run.sh)

# Load/call/unload cycles per path: under emulation a cycle takes about
# ten times as long.
set(QUORVEL_EMULATED_UNLOAD_CYCLES 100)

# The tests of a test program quorvel_add_gtest has linked.
function(quorvel_add_emulated_gtest target)
    # The other test programs are not built unless asked for: they do not
    # run here.
    if(NOT target STREQUAL dll_tests)
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 gtest "" "TEST_FILTER" "")
    add_test(NAME arm64.${target} COMMAND ${target} --gtest_filter=${gtest_TEST_FILTER})
    set_tests_properties(arm64.${target} PROPERTIES SKIP_RETURN_CODE 77
        ENVIRONMENT "OANOCACHE=1;QUORVEL_UNLOAD_CYCLES=${QUORVEL_EMULATED_UNLOAD_CYCLES}"
        FAIL_REGULAR_EXPRESSION "FAILED|SKIPPED")
endfunction()
