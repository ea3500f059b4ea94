# cmake -DOUTPUT=... -DPRODUCT=... -DVERSION=... -DPLATFORM=... -DSOURCE_DIR=... -DGIT=...
#       -DEPOCH=... -DPRESET=... -DBUILD_TYPE=... -DTOOLCHAIN=... -DDPKG_QUERY=...
#       -DTOOLS=path;path;... -DFACTS=... -DSUPPORT_PAGE=ON|OFF [-DZIG=path] [-DARCHIVE=zip|tar.gz]
#       [-DNPM_TOOLS="name version"] -P WriteBuildInfo.cmake
#
# BUILDINFO.txt: how this package was built, in a form that is itself the
# same bytes on every machine that builds the same commit with the same
# packages: the version and commit, SOURCE_DATE_EPOCH, the preset and build
# type, whether the support page is built in, the exact version of every Debian package whose programs made the
# shipped bytes or whose files are inside them, and the command that
# rebuilds the package and compares it with a given ZIP. No host name, user,
# folder or time but the commit's.
cmake_minimum_required(VERSION 3.25)

# The commit, and whether the tree differs from it.
set(commit "unknown")
set(changed "")
if(GIT)
    execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0)
        set(commit ${head})
        execute_process(COMMAND ${GIT} status --porcelain WORKING_DIRECTORY ${SOURCE_DIR}
            OUTPUT_VARIABLE status ERROR_QUIET)
        if(NOT status STREQUAL "")
            set(changed " with uncommitted changes")
        endif()
    endif()
endif()

if(EPOCH STREQUAL "")
    set(epoch_line "not set: the binaries carry the time they were built")
else()
    set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
    string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
    set(epoch_line "${EPOCH} (${date})")
endif()

# The packages: the owners of the tools' real files, and those the
# third-party components come from. CMake packs the ZIP with the system's
# libarchive and zlib, which shape its bytes too.
if(CMAKE_COMMAND_PATH)
    execute_process(COMMAND ldd ${CMAKE_COMMAND_PATH} OUTPUT_VARIABLE linked ERROR_QUIET RESULT_VARIABLE ignored)
    string(REGEX MATCHALL "=> (/[^ ]*/lib(archive|z)\\.so[^ ]*)" linked "${linked}")
    foreach(library IN LISTS linked)
        string(REGEX REPLACE "^=> " "" library "${library}")
        list(APPEND TOOLS ${library})
    endforeach()
endif()
set(paths "")
# Both the path as found and the real file: Debian's packages may own
# either (/lib against /usr/lib on a merged /usr). A link whose target
# cannot be seen here (LLVM's folder hidden from this build) still names
# the package that ships the link.
foreach(tool IN LISTS TOOLS)
    if(EXISTS "${tool}")
        file(REAL_PATH "${tool}" real)
        list(APPEND paths "${tool}" "${real}")
    elseif(IS_SYMLINK "${tool}")
        list(APPEND paths "${tool}")
    endif()
endforeach()
list(REMOVE_DUPLICATES paths)
set(packages "")
set(npm_packages "")
if(DPKG_QUERY AND paths)
    execute_process(COMMAND ${DPKG_QUERY} -S ${paths} OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE ignored)
    string(REPLACE "\n" ";" owners "${owners}")
    foreach(line IN LISTS owners)
        # With its architecture where dpkg names one: a multi-arch package
        # may be installed for several, at other versions.
        if(line MATCHES "^([^ :,]+)(:[^ ,:]+)?(, [^:]+)?: (/.*)$")
            list(APPEND packages ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
        endif()
    endforeach()
endif()
if(FACTS AND EXISTS ${FACTS})
    file(READ ${FACTS} facts)
    string(JSON count LENGTH "${facts}" components)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON package_count LENGTH "${facts}" components ${index} packages)
        math(EXPR package_last "${package_count} - 1")
        foreach(package_index RANGE ${package_last})
            string(JSON package GET "${facts}" components ${index} packages ${package_index} name)
            string(JSON version GET "${facts}" components ${index} packages ${package_index} version)
            if(package MATCHES "^npm:(.*)$")
                # Not Debian's: Zig, from npm at the version its lock file pins.
                list(APPEND npm_packages "${CMAKE_MATCH_1} ${version}")
            else()
                list(APPEND packages ${package})
            endif()
        endforeach()
    endforeach()
endif()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
set(package_lines "")
foreach(package IN LISTS packages)
    execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version} ${package}
        OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE ignored)
    string(LENGTH "${package}" length)
    math(EXPR pad "36 - ${length}")
    if(pad LESS 1)
        set(pad 1)
    endif()
    string(REPEAT " " ${pad} spaces)
    string(APPEND package_lines "    ${package}${spaces}${version}\n")
endforeach()
if(package_lines STREQUAL "")
    set(package_lines "    none known: this toolchain's files belong to no Debian package\n")
endif()
set(npm_lines "")
if(npm_packages)
    list(REMOVE_DUPLICATES npm_packages)
    list(SORT npm_packages)
    string(APPEND npm_lines "\nFrom npm, the compiler and the runtime it links in:\n\n")
    foreach(line IN LISTS npm_packages)
        string(APPEND npm_lines "    ${line}\n")
    endforeach()
    # The program itself, which no package manager here vouches for.
    if(ZIG AND EXISTS "${ZIG}")
        file(SHA256 "${ZIG}" zig_digest)
        string(APPEND npm_lines "    its zig program's SHA-256: ${zig_digest}\n")
    endif()
endif()
# What writes the bill of materials.
if(NPM_TOOLS)
    string(APPEND npm_lines "\nFrom npm, the library that writes sbom.cdx.json:\n\n    ${NPM_TOOLS}\n")
endif()

# The support page (and the npm tarball beside the ZIP) come from a wasm
# build of the same commit; the rebuild makes them when this line says so.
if(SUPPORT_PAGE)
    set(support_line "built in: support.html from the wasm preset, and the npm tarball beside the ZIP")
else()
    set(support_line "not built in")
endif()

if(NOT ARCHIVE)
    set(ARCHIVE zip)
endif()
set(zip_name "${PRODUCT}-${VERSION}-${PLATFORM}.${ARCHIVE}")
if(NOT PRESET MATCHES "^[A-Za-z0-9_.-]+$")
    set(rebuild "This package was configured without a preset: the rebuild command,
which builds a preset, cannot make it.
")
elseif(changed STREQUAL "")
    set(rebuild "To check that a package is what the source builds, take the commit and the
preset from your own release records, not from this file (the check tests
what it claims), and run in a clone of the ${PRODUCT} repository that you
trust, on Debian 12 with the packages above (scripts/install-deps.sh
installs what is missing):

    release/verify-release.sh --commit ${commit} --preset ${PRESET} ${zip_name}

It builds the commit afresh in a folder of its own and says whether the
package is the same bytes; if not, which files differ.
")
else()
    set(rebuild "This package was built from a tree with uncommitted changes: no clone
of the repository can rebuild it byte for byte.
")
endif()

file(WRITE ${OUTPUT}.new "How ${zip_name} was built

version:             ${VERSION}
commit:              ${commit}${changed}
SOURCE_DATE_EPOCH:   ${epoch_line}
preset:              ${PRESET}
build type:          ${BUILD_TYPE}
toolchain file:      ${TOOLCHAIN}
support page:        ${support_line}

Debian packages whose programs made the shipped bytes or whose files are
inside them (the compiler, binutils, the MinGW-w64 runtime and headers,
the import-library tool, the archiver, CMake, Ninja, Python, Node.js,
CLI11 and nlohmann/json, as far as the build uses them):

${package_lines}${npm_lines}
${rebuild}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
