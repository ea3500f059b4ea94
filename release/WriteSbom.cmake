# Included by an install step, after every other file of the package has
# been installed: writes sbom.cdx.json, the package's software bill of
# materials in CycloneDX 1.5 JSON, and installs it beside them.
#
# Set by the caller: QUORVEL_SBOM_FACTS (the third-party components as the
# notices step found them), QUORVEL_SBOM_PRODUCT, QUORVEL_SBOM_VERSION,
# QUORVEL_SBOM_EPOCH, QUORVEL_SBOM_DESCRIPTION, QUORVEL_SBOM_TYPE (library
# or application), QUORVEL_SBOM_NODE and QUORVEL_SBOM_WRITER (Node, and
# sbom-check/write.mjs where its packages are installed).
#
# The components are exactly those of THIRD-PARTY-NOTICES.txt, from the
# same facts; write.mjs writes them, and every shipped file with its
# SHA-256, with CycloneDX's own library.

set(_sbom_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# Like the notices: a toolchain the notices step cannot trace to its
# packages gets none, and is not a release.
if(NOT EXISTS "${QUORVEL_SBOM_FACTS}")
    message(STATUS "sbom.cdx.json: no components known for this toolchain; not a release")
    return()
endif()
if(NOT QUORVEL_SBOM_NODE OR NOT EXISTS "${QUORVEL_SBOM_WRITER}")
    message(FATAL_ERROR "sbom.cdx.json: no Node.js or no ${QUORVEL_SBOM_WRITER} to write it with: "
        "install Debian's nodejs and npm (scripts/install-deps.sh does) and build first")
endif()

# Without a commit's time, the build's own, as the binaries have.
if(QUORVEL_SBOM_EPOCH STREQUAL "")
    string(TIMESTAMP QUORVEL_SBOM_EPOCH "%s" UTC)
endif()

# The shipped files, relative to the package's root, in a fixed order.
set(_sbom_files "")
# The manifest names them with or without DESTDIR in front.
foreach(_sbom_path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    foreach(_sbom_prefix "${_sbom_root}/" "${CMAKE_INSTALL_PREFIX}/")
        string(FIND "${_sbom_path}" "${_sbom_prefix}" _sbom_at)
        if(_sbom_at EQUAL 0)
            string(LENGTH "${_sbom_prefix}" _sbom_length)
            string(SUBSTRING "${_sbom_path}" ${_sbom_length} -1 _sbom_relative)
            cmake_path(NORMAL_PATH _sbom_relative)
            list(APPEND _sbom_files "${_sbom_relative}")
            break()
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES _sbom_files)
list(SORT _sbom_files)

execute_process(
    COMMAND "${QUORVEL_SBOM_NODE}" "${QUORVEL_SBOM_WRITER}" --facts "${QUORVEL_SBOM_FACTS}" --root "${_sbom_root}"
            --product "${QUORVEL_SBOM_PRODUCT}" --version "${QUORVEL_SBOM_VERSION}" --epoch "${QUORVEL_SBOM_EPOCH}"
            --description "${QUORVEL_SBOM_DESCRIPTION}" --type "${QUORVEL_SBOM_TYPE}"
            --output "${_sbom_root}/sbom.cdx.json" -- ${_sbom_files}
    RESULT_VARIABLE _sbom_result)
if(NOT _sbom_result EQUAL 0)
    message(FATAL_ERROR "sbom.cdx.json: write.mjs failed (${_sbom_result})")
endif()
file(CHMOD "${_sbom_root}/sbom.cdx.json" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${_sbom_root}/sbom.cdx.json")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_sbom_root}/sbom.cdx.json")
