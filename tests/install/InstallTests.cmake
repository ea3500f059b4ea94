# The installed package, from the outside: dll.InstalledPackage installs the
# build into a scratch prefix and checks the tree and the cpack ZIP; the
# consumer project (consumer/) is then built against the prefix by
# ctest --build-and-test, once through the CMake package and once with each
# import library alone, and runs its host under Wine; a project for the other
# architecture is told why it cannot use the package.
set(_quorvel_install_check ${CMAKE_BINARY_DIR}/install-check)
set(_quorvel_prefix ${_quorvel_install_check}/prefix)
set(_quorvel_consumer_source ${CMAKE_CURRENT_LIST_DIR}/consumer)

add_test(NAME dll.InstalledPackage
    COMMAND ${QUORVEL_BASH} ${CMAKE_CURRENT_LIST_DIR}/CheckInstall.sh
            --build-dir ${CMAKE_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
            --platform ${QUORVEL_PACKAGE_PLATFORM})
# release.Package installs from the same build folder.
set_tests_properties(dll.InstalledPackage PROPERTIES FIXTURES_SETUP quorvel_installed_package
    RESOURCE_LOCK build-folder-install)

# install.Consumer.KIND: the consumer built in install-check/consumer-KIND
# with this build's toolchain and the options after the kind, and its test,
# which runs the host beside a copy of the installed DLL. It is built
# optimised for size, as the DLL is: with Zig it then links the runtimes
# Zig has built for the DLL's build already.
set(_quorvel_toolchain)
if(CMAKE_TOOLCHAIN_FILE)
    set(_quorvel_toolchain -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
function(quorvel_add_consumer_test kind)
    set(name install.Consumer.${kind})
    add_test(NAME ${name}
        COMMAND ${CMAKE_CTEST_COMMAND}
                --build-and-test ${_quorvel_consumer_source} ${_quorvel_install_check}/consumer-${kind}
                --build-generator ${CMAKE_GENERATOR} --build-makeprogram ${CMAKE_MAKE_PROGRAM}
                --build-options ${_quorvel_toolchain} -DCMAKE_BUILD_TYPE=MinSizeRel
                                -DCONSUMER_DLL=${_quorvel_prefix}/bin/QuorvelHwidGenerator.dll
                                "-DCONSUMER_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}" ${ARGN}
                --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED quorvel_installed_package)
endfunction()

quorvel_add_consumer_test(Package -DQuorvelHwidGenerator_DIR=${_quorvel_prefix}/lib/cmake/QuorvelHwidGenerator)
set_tests_properties(install.Consumer.Package PROPERTIES FIXTURES_SETUP quorvel_package_consumer)
# Each import library on its own, linked without the package (MinGW's linker
# reads the MSVC-style one as well): the same identifier as the package's host.
set(_quorvel_package_host ${_quorvel_install_check}/consumer-Package/consumer${CMAKE_EXECUTABLE_SUFFIX})
foreach(kind MsvcImportLibrary MinGWImportLibrary)
    if(kind STREQUAL MsvcImportLibrary)
        set(library QuorvelHwidGenerator.lib)
    else()
        set(library libQuorvelHwidGenerator.dll.a)
    endif()
    quorvel_add_consumer_test(${kind}
        -DCONSUMER_IMPORT_LIBRARY=${_quorvel_prefix}/lib/${library} -DCONSUMER_INCLUDE_DIR=${_quorvel_prefix}/include
        -DCONSUMER_SAME_AS=${_quorvel_package_host})
    set_tests_properties(install.Consumer.${kind} PROPERTIES
        FIXTURES_REQUIRED "quorvel_installed_package;quorvel_package_consumer")
endforeach()

# The other architecture's toolchain file is one of ours only in a cross
# build: x86 for the x64 package, x64 for the x86 and ARM64 ones. CMake
# wraps the message where the prefix's length puts it.
if(QUORVEL_ARCHITECTURE STREQUAL x64)
    set(_quorvel_other_toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-i686.cmake)
else()
    set(_quorvel_other_toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake)
endif()
if(CMAKE_CROSSCOMPILING)
    add_test(NAME install.OtherArchitectureIsRefused
        COMMAND ${CMAKE_COMMAND} -S ${_quorvel_consumer_source} -B ${_quorvel_install_check}/consumer-other
                -G ${CMAKE_GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${_quorvel_other_toolchain}
                -DQuorvelHwidGenerator_DIR=${_quorvel_prefix}/lib/cmake/QuorvelHwidGenerator)
    set_tests_properties(install.OtherArchitectureIsRefused PROPERTIES
        FIXTURES_REQUIRED quorvel_installed_package
        PASS_REGULAR_EXPRESSION "but[ \n]+this[ \n]+project[ \n]+builds[ \n]+for")
endif()

# The library as part of a parent project, by add_subdirectory and by
# FetchContent: the parent builds the DLL with this build's toolchain, has
# none of the tools, tests and release records, nor their dependencies, and
# its host prints the same identifier as the package's.
# FetchContent differs from add_subdirectory only in how the source gets
# there, which no toolchain changes: it is tested in the 64-bit GCC build.
set(_quorvel_subproject_kinds Subdirectory)
if(QUORVEL_ARCHITECTURE STREQUAL x64 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _quorvel_subproject_kinds FetchContent)
endif()
foreach(kind ${_quorvel_subproject_kinds})
    quorvel_add_consumer_test(${kind} -DCONSUMER_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCONSUMER_ADD=${kind}
        -DCONSUMER_SAME_AS=${_quorvel_package_host})
    set_tests_properties(install.Consumer.${kind} PROPERTIES
        FIXTURES_REQUIRED "quorvel_installed_package;quorvel_package_consumer")
endforeach()
