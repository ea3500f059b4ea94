# The addon's tests: its imports and exports, and its calls under Wine, in
# Windows builds of Node.js from npm, in a Wine prefix of their own (set to
# Windows 10, which Node needs). Included from addon/CMakeLists.txt.

if(CMAKE_OBJDUMP)
    add_test(NAME addon.ModuleContract
        COMMAND ${QUORVEL_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/test/CheckAddonModule.sh
                --module $<TARGET_FILE:quorvel_hwid_addon> --objdump ${CMAKE_OBJDUMP})
endif()

# The calls run in Windows Node with the addons that ship: the GCC builds
# for x64 and x86. Windows Node for ARM64 does not get to run a script under
# the emulated arm64 Wine (QEMU): its start-up code reads CurrentEL, an
# illegal instruction in QEMU's user mode, and Wine's unwinding of that
# fault never ends. So the ARM64 addon's calls are not run here; the other
# compilers' builds of x64 (clang, Zig) ship no addon.
if(QUORVEL_ARCHITECTURE STREQUAL ARM64 OR QUORVEL_MINGW_LLD OR QUORVEL_LLVM_RUNTIME)
    return()
endif()

# The test build: the same addon with the library's bounds short and a way
# to stall WMI (AddonTestHooks.cpp), with GoogleTest's runtime (the fault
# injection reports through it); never packed.
quorvel_add_hwid_addon(quorvel_hwid_addon_test ${CMAKE_CURRENT_BINARY_DIR}/test-addon)
target_sources(quorvel_hwid_addon_test PRIVATE AddonTestHooks.cpp)
target_compile_definitions(quorvel_hwid_addon_test PRIVATE QUORVEL_ADDON_TEST_BUILD)
target_link_libraries(quorvel_hwid_addon_test PRIVATE quorvel_testsupport)
# How long the test build waits for one instance (AddonCallBounds).
set(test_bound 2000)

# The Windows Nodes of this architecture, exactly as locked, installed by
# the tests (with --force: npm refuses another platform's package).
if(QUORVEL_ARCHITECTURE STREQUAL x86)
    set(nodes_folder node-x86)
    set(node_lines node22)
else()
    set(nodes_folder node-x64)
    set(node_lines node22 node20)
endif()
set(nodes ${CMAKE_CURRENT_BINARY_DIR}/windows-node)
set(node_exes)
foreach(line IN LISTS node_lines)
    list(APPEND node_exes ${nodes}/node_modules/${line}/bin/node.exe)
endforeach()
list(JOIN node_exes " " node_exes)
add_test(NAME addon.InstallWindowsNode
    COMMAND ${CMAKE_COMMAND} -E chdir ${nodes} ${QUORVEL_NPM} ci --force --ignore-scripts --no-audit --no-fund
            --loglevel=error)
file(MAKE_DIRECTORY ${nodes})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/test/${nodes_folder}/package.json ${nodes}/package.json COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/test/${nodes_folder}/package-lock.json ${nodes}/package-lock.json COPYONLY)
set_tests_properties(addon.InstallWindowsNode PROPERTIES FIXTURES_SETUP windows_node)

# The prefix of these tests, by the runner that the build's own tests use.
set(QUORVEL_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_CURRENT_BINARY_DIR}/wine-run.sh
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_test(NAME addon.SameIdentifierAsTheDllInWindowsNode
    COMMAND ${QUORVEL_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/test/CheckAddon.sh
            --runner ${CMAKE_CURRENT_BINARY_DIR}/wine-run.sh --node "${node_exes}" --hwid $<TARGET_FILE:hwid>
            --cpu ${QUORVEL_ADDON_CPU} --tarball ${QUORVEL_ADDON_TARBALL} --addon $<TARGET_FILE:quorvel_hwid_addon>
            --test-addon $<TARGET_FILE:quorvel_hwid_addon_test> --bound ${test_bound} --notices ${QUORVEL_NOTICES_FILE}
            --native ${PROJECT_SOURCE_DIR}/npm/native.js --checks ${CMAKE_CURRENT_SOURCE_DIR}/test/addon-checks.mjs
            --work ${CMAKE_CURRENT_BINARY_DIR}/check)
set_tests_properties(addon.SameIdentifierAsTheDllInWindowsNode PROPERTIES
    FIXTURES_REQUIRED windows_node SKIP_RETURN_CODE 77)
