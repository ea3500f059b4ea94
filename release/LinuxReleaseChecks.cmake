# The tests of the static Linux hwid's release: its archive, and the program
# in it for its machine (under QEMU for another machine's). Included from
# Release.cmake in a build with tests.
add_test(NAME release.LinuxPackage
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release/CheckLinuxPackage.sh --build-dir ${PROJECT_BINARY_DIR}
            --scratch ${PROJECT_BINARY_DIR}/release-check/package --source-dir ${PROJECT_SOURCE_DIR}
            --machine ${CMAKE_SYSTEM_PROCESSOR} --runner "${CMAKE_CROSSCOMPILING_EMULATOR}")
