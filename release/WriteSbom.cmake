# Included by an install step, after every other file of the package has
# been installed: writes sbom.cdx.json, the package's software bill of
# materials in CycloneDX 1.5 JSON, and installs it beside them.
#
# Set by the caller: QUORVEL_SBOM_FACTS (the third-party components as the
# notices step found them), QUORVEL_SBOM_PRODUCT, QUORVEL_SBOM_VERSION,
# QUORVEL_SBOM_EPOCH.
#
# The components are exactly those of THIRD-PARTY-NOTICES.txt, from the
# same facts, each with the version of the Debian package it came from and
# its licence; each shipped file is a component of its own with its SHA-256,
# depending on the components inside it. The same commit and packages give
# the same bytes: the time is SOURCE_DATE_EPOCH and the serial number is
# made from the content.

set(_sbom_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# Like the notices: a toolchain the notices step cannot trace to Debian
# packages gets none, and is not a release.
if(NOT EXISTS "${QUORVEL_SBOM_FACTS}")
    message(STATUS "sbom.cdx.json: no components known for this toolchain; not a release")
    return()
endif()
file(READ "${QUORVEL_SBOM_FACTS}" _sbom_facts)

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

set(ENV{SOURCE_DATE_EPOCH} "${QUORVEL_SBOM_EPOCH}")
string(TIMESTAMP _sbom_time "%Y-%m-%dT%H:%M:%SZ" UTC)

set(_sbom "{}")
string(JSON _sbom SET "${_sbom}" bomFormat "\"CycloneDX\"")
string(JSON _sbom SET "${_sbom}" specVersion "\"1.5\"")
string(JSON _sbom SET "${_sbom}" version 1)
string(JSON _sbom SET "${_sbom}" metadata "{}")
string(JSON _sbom SET "${_sbom}" metadata timestamp "\"${_sbom_time}\"")
# The project has no licence yet: the field is there, empty, for its owner
# to fill in, and says so.
string(JSON _sbom SET "${_sbom}" metadata component "{
    \"type\": \"library\",
    \"bom-ref\": \"${QUORVEL_SBOM_PRODUCT}\",
    \"name\": \"${QUORVEL_SBOM_PRODUCT}\",
    \"version\": \"${QUORVEL_SBOM_VERSION}\",
    \"description\": \"Windows DLL that writes this machine's 128-byte hardware identifier\",
    \"licenses\": [],
    \"properties\": [{\"name\": \"licence\", \"value\": \"none chosen yet: for the owner to fill in\"}]
}")
string(JSON _sbom SET "${_sbom}" components "[]")
string(JSON _sbom SET "${_sbom}" dependencies "[]")

# The third-party components, and which shipped binaries hold each.
string(JSON _sbom_count LENGTH "${_sbom_facts}" components)
math(EXPR _sbom_last "${_sbom_count} - 1")
set(_sbom_position 0)
set(_sbom_refs "[]")
foreach(_sbom_index RANGE ${_sbom_last})
    string(JSON _sbom_key GET "${_sbom_facts}" components ${_sbom_index} key)
    string(JSON _sbom_name GET "${_sbom_facts}" components ${_sbom_index} name)
    string(JSON _sbom_licence GET "${_sbom_facts}" components ${_sbom_index} licence)
    string(JSON _sbom_package GET "${_sbom_facts}" components ${_sbom_index} packages 0 name)
    string(JSON _sbom_package_version GET "${_sbom_facts}" components ${_sbom_index} packages 0 version)
    set(_sbom_component "{
        \"type\": \"library\",
        \"bom-ref\": \"${_sbom_key}\",
        \"name\": \"${_sbom_name}\",
        \"version\": \"${_sbom_package_version}\",
        \"licenses\": [{\"expression\": \"${_sbom_licence}\"}],
        \"properties\": []
    }")
    # Every Debian package its files came from, and the shipped files that
    # hold it.
    string(JSON _sbom_packages LENGTH "${_sbom_facts}" components ${_sbom_index} packages)
    math(EXPR _sbom_packages_last "${_sbom_packages} - 1")
    set(_sbom_property 0)
    foreach(_sbom_package_index RANGE ${_sbom_packages_last})
        string(JSON _sbom_package GET "${_sbom_facts}" components ${_sbom_index} packages ${_sbom_package_index} name)
        string(JSON _sbom_package_version GET "${_sbom_facts}" components ${_sbom_index} packages ${_sbom_package_index} version)
        string(JSON _sbom_component SET "${_sbom_component}" properties ${_sbom_property}
            "{\"name\": \"debian:package\", \"value\": \"${_sbom_package} ${_sbom_package_version}\"}")
        math(EXPR _sbom_property "${_sbom_property} + 1")
    endforeach()
    string(JSON _sbom_inside_count LENGTH "${_sbom_facts}" components ${_sbom_index} inside)
    math(EXPR _sbom_inside_last "${_sbom_inside_count} - 1")
    foreach(_sbom_inside_index RANGE ${_sbom_inside_last})
        string(JSON _sbom_binary GET "${_sbom_facts}" components ${_sbom_index} inside ${_sbom_inside_index})
        string(JSON _sbom_component SET "${_sbom_component}" properties ${_sbom_property}
            "{\"name\": \"inside\", \"value\": \"bin/${_sbom_binary}\"}")
        math(EXPR _sbom_property "${_sbom_property} + 1")
        list(APPEND "_sbom_holds_bin/${_sbom_binary}" ${_sbom_key})
    endforeach()
    string(JSON _sbom SET "${_sbom}" components ${_sbom_position} "${_sbom_component}")
    string(JSON _sbom_refs SET "${_sbom_refs}" ${_sbom_index} "\"${_sbom_key}\"")
    math(EXPR _sbom_position "${_sbom_position} + 1")
endforeach()
string(JSON _sbom SET "${_sbom}" dependencies 0 "{\"ref\": \"${QUORVEL_SBOM_PRODUCT}\", \"dependsOn\": ${_sbom_refs}}")

# Each shipped file with its digest; a binary depends on what is inside it.
set(_sbom_dependency 1)
foreach(_sbom_file IN LISTS _sbom_files)
    file(SHA256 "${_sbom_root}/${_sbom_file}" _sbom_digest)
    string(JSON _sbom SET "${_sbom}" components ${_sbom_position} "{
        \"type\": \"file\",
        \"bom-ref\": \"file:${_sbom_file}\",
        \"name\": \"${_sbom_file}\",
        \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${_sbom_digest}\"}]
    }")
    math(EXPR _sbom_position "${_sbom_position} + 1")
    if(DEFINED "_sbom_holds_${_sbom_file}")
        set(_sbom_held "[]")
        set(_sbom_held_position 0)
        foreach(_sbom_key IN LISTS "_sbom_holds_${_sbom_file}")
            string(JSON _sbom_held SET "${_sbom_held}" ${_sbom_held_position} "\"${_sbom_key}\"")
            math(EXPR _sbom_held_position "${_sbom_held_position} + 1")
        endforeach()
        string(JSON _sbom SET "${_sbom}" dependencies ${_sbom_dependency}
            "{\"ref\": \"file:${_sbom_file}\", \"dependsOn\": ${_sbom_held}}")
        math(EXPR _sbom_dependency "${_sbom_dependency} + 1")
    endif()
endforeach()

# The serial number is the content's own.
string(SHA1 _sbom_content_digest "${_sbom}")
string(UUID _sbom_uuid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${_sbom_content_digest}" TYPE SHA1)
string(JSON _sbom SET "${_sbom}" serialNumber "\"urn:uuid:${_sbom_uuid}\"")

# Written in place, and noted as installed, as file(INSTALL) would.
file(WRITE "${_sbom_root}/sbom.cdx.json" "${_sbom}\n")
file(CHMOD "${_sbom_root}/sbom.cdx.json" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${_sbom_root}/sbom.cdx.json")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_sbom_root}/sbom.cdx.json")
