# cmake -DCOMPILER=... -DDPKG_QUERY=... -DPRODUCT=... -DBITS=... -DOUTPUT=... -DDEPFILE=...
#       [-DFACTS=...] [-DLIBRARY_DIRS=...] [-DDOC_DIR=/usr/share/doc] [-DMODULE=NAME]
#       -P AssembleNotices.cmake
#
# A library the compiler does not find by itself (clang does not search
# GCC's own folder) is looked for in LIBRARY_DIRS, the folders the
# toolchain links from.
#
# Writes the third-party notices: each component linked into the shipped
# binaries, the Debian packages its files come from, and each package's
# copyright file verbatim. A toolchain whose C++ runtime no Debian package
# owns gets no notices; a Debian one whose copyright file is missing fails.
#
# FACTS, when given, gets the same list as JSON, with each package's
# version: what the bill of materials is made from, so that the two can
# never name different components.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/NoticesText.cmake)
if(NOT DOC_DIR)
    set(DOC_DIR /usr/share/doc)
endif()

# The one list of what is linked into the shipped binaries.
# key | name | the binaries it is inside | its files: lib:NAME is found by
# the compiler, anything else is a path | a phrase its licence text must
# hold | its licence as an SPDX expression
set(components
    "cxx-runtime|GNU C++ runtime library (libstdc++ and libgcc), under the GCC Runtime Library Exception|QuorvelHwidGenerator.dll,hwid.exe|lib:libstdc++.a,lib:libgcc.a,lib:libgcc_eh.a|GCC RUNTIME LIBRARY EXCEPTION|GPL-3.0-or-later WITH GCC-exception-3.1"
    "mingw-w64-runtime|MinGW-w64 runtime (libmingwex, libmingw32, libmsvcrt and the start-up objects dllcrt2.o and crt2.o)|QuorvelHwidGenerator.dll,hwid.exe|lib:libmingwex.a,lib:libmingw32.a,lib:libmsvcrt.a,lib:dllcrt2.o,lib:crt2.o|mingw-w64|ZPL-2.1 AND LicenseRef-MinGW-w64-runtime-files"
    # The DLL answers the runtime's threading calls itself: only hwid.exe
    # links winpthreads.
    "winpthreads|winpthreads (libwinpthread)|hwid.exe|lib:libwinpthread.a|winpthreads|MIT AND BSD-3-Clause"
    "cli11|CLI11|hwid.exe|/usr/include/CLI/CLI.hpp|CLI11|BSD-3-Clause"
    "nlohmann-json|nlohmann/json|hwid.exe|/usr/include/nlohmann/json.hpp|nlohmann|MIT")

# The WebAssembly module's own notices (clang 14 for wasm32-wasi, Debian's
# wasm packages), written by the wasm build: WASM_INSIDE names the shipped
# files the module is inside (the module and the npm package's entries and
# page, which carry it). The module takes its start-up object, memcmp,
# memcpy, strlen and abort from wasi-libc and templates from libc++'s
# headers, nothing from libc++'s or compiler-rt's libraries (its name
# section lists every function in it). A Windows package with the support
# page takes these from the wasm build's FACTS instead (WASM_FACTS), as
# inside support.html: its build may see no LLVM at all.
if(WASM_ONLY)
    string(REPLACE ";" "," _wasm_inside "${WASM_INSIDE}")
    set(wasm_components
        "wasi-libc|wasi-libc (the WebAssembly system interface's C library: its start-up object and string functions)|${_wasm_inside}|/usr/lib/wasm32-wasi/libc.a,/usr/lib/wasm32-wasi/crt1-reactor.o|wasi-libc|MIT AND Apache-2.0 AND BSD-2-Clause AND ISC AND CC0-1.0 AND LicenseRef-wasi-libc-files"
        "wasm-libcxx|LLVM libc++ for wasm32 (templates of its headers)|${_wasm_inside}|/usr/include/wasm32-wasi/c++/v1/variant|LLVM Exceptions to the Apache 2.0 License|Apache-2.0 WITH LLVM-exception")
    set(components ${wasm_components})
    set(NOTICES_BINARIES "The WebAssembly module quorvel-hwid.wasm is linked statically (index.js,\nindex.cjs, worker.js and support.html carry it); these components are\ninside it")
endif()

# MODULE: the notices of a module that holds the library alone.
if(MODULE)
    KeepModuleComponents(2 ",")
endif()

function(NoNotices reason)
    file(REMOVE ${OUTPUT} ${FACTS})
    file(WRITE ${DEPFILE} "${OUTPUT}:\n")
    message("THIRD-PARTY-NOTICES.txt: no notices for this toolchain; not a release (${reason})")
    return()
endfunction()

function(FailNotices text)
    file(REMOVE ${OUTPUT} ${FACTS})
    message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt: ${text}")
endfunction()

# The copyright file of the Debian PACKAGE that the component NAME comes
# from, as its licence text (which must hold PHRASE), appended to the
# includer's copyrights; fails where the package has none.
macro(AddPackageCopyright package name phrase)
    set(copyright ${DOC_DIR}/${package}/copyright)
    if(NOT EXISTS ${copyright})
        FailNotices("${copyright} is missing: it is the licence of ${name}, from the Debian "
            "package ${package}; reinstall it (apt-get install --reinstall ${package})")
    endif()
    AddLicenceText(${copyright} "${phrase}" "${name}")
    list(APPEND copyrights ${copyright})
endmacro()

# The component NAME's entry in the listing: the binaries it is INSIDE, the
# Debian PACKAGES it is from and their COPYRIGHTS files (lists).
function(AppendListing name inside packages copyrights)
    list(JOIN inside ", " inside)
    list(JOIN packages ", " packages)
    list(JOIN copyrights "\n             " copyrights)
    string(APPEND listing "${name}\n    inside:  ${inside}\n    from:    ${packages}\n"
        "    licence: ${copyrights}\n\n")
    set(listing "${listing}" PARENT_SCOPE)
endfunction()

if(NOT DPKG_QUERY OR NOT EXISTS "${DPKG_QUERY}")
    NoNotices("no dpkg-query: not a Debian system")
    return()
endif()

# Every file of every component, as a real path.
set(all_paths "")
set(index 0)
foreach(component IN LISTS components)
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 3 files)
    string(REPLACE "," ";" files "${files}")
    set(paths_${index} "")
    foreach(file IN LISTS files)
        set(path "${file}")
        if(file MATCHES "^lib:(.*)$")
            set(library ${CMAKE_MATCH_1})
            execute_process(COMMAND ${COMPILER} -print-file-name=${library}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            foreach(dir IN LISTS LIBRARY_DIRS)
                if(NOT IS_ABSOLUTE "${path}" AND EXISTS "${dir}/${library}")
                    set(path "${dir}/${library}")
                endif()
            endforeach()
        endif()
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            if(all_paths STREQUAL "")
                NoNotices("${COMPILER} finds no ${library}")
                return()
            endif()
            FailNotices("${file} of ${COMPILER} is not found: install the package that provides it")
        endif()
        file(REAL_PATH "${path}" path)
        list(APPEND all_paths "${path}")
        list(APPEND paths_${index} "${path}")
    endforeach()
    math(EXPR index "${index} + 1")
endforeach()

execute_process(COMMAND ${DPKG_QUERY} -S ${all_paths}
    OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE ignored)
string(REPLACE "\n" ";" owners "${owners}")
foreach(line IN LISTS owners)
    # "package[:arch][, other...]: /path"; diversion lines do not match.
    if(line MATCHES "^([^ :,]+)(:[^ ,:]+)?(, [^:]+)?: (/.*)$")
        set("owner_of_${CMAKE_MATCH_4}" ${CMAKE_MATCH_1})
    endif()
endforeach()
list(GET all_paths 0 runtime)
if(NOT DEFINED "owner_of_${runtime}")
    NoNotices("no Debian package owns ${runtime}")
    return()
endif()

# Licence texts are kept once per distinct text; each names every copyright
# file that holds it.
set(listing "")
set(texts "")
set(depends "")
set(index 0)
set(facts "{\"components\": []}")
foreach(component IN LISTS components)
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 0 key)
    list(GET fields 1 name)
    list(GET fields 2 inside)
    list(GET fields 4 phrase)
    list(GET fields 5 licence)
    string(REPLACE "," ";" inside "${inside}")
    set(packages "")
    foreach(path IN LISTS paths_${index})
        if(NOT DEFINED "owner_of_${path}")
            FailNotices("no Debian package owns ${path}, part of ${name}")
        endif()
        list(APPEND packages ${owner_of_${path}})
    endforeach()
    list(REMOVE_DUPLICATES packages)
    set(copyrights "")
    foreach(package IN LISTS packages)
        AddPackageCopyright(${package} "${name}" "${phrase}")
    endforeach()
    # The component's facts: inside which binaries, from which packages at
    # which versions, under which licence.
    set(entry "{}")
    string(JSON entry SET "${entry}" key "\"${key}\"")
    string(JSON entry SET "${entry}" name "\"${name}\"")
    string(JSON entry SET "${entry}" licence "\"${licence}\"")
    string(JSON entry SET "${entry}" inside "[]")
    set(position 0)
    foreach(binary IN LISTS inside)
        string(JSON entry SET "${entry}" inside ${position} "\"${binary}\"")
        math(EXPR position "${position} + 1")
    endforeach()
    string(JSON entry SET "${entry}" packages "[]")
    set(position 0)
    foreach(package IN LISTS packages)
        execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version}\ \${Architecture} ${package}
            OUTPUT_VARIABLE version RESULT_VARIABLE found ERROR_QUIET)
        if(NOT found EQUAL 0 OR NOT version MATCHES "^([^ ]+) ([^ ]+)$")
            FailNotices("dpkg-query knows no version of ${package}, part of ${name}")
        endif()
        string(JSON entry SET "${entry}" packages ${position}
            "{\"name\": \"${package}\", \"version\": \"${CMAKE_MATCH_1}\", \"arch\": \"${CMAKE_MATCH_2}\"}")
        math(EXPR position "${position} + 1")
    endforeach()
    string(JSON facts SET "${facts}" components ${index} "${entry}")

    AppendListing("${name}" "${inside}" "${packages}" "${copyrights}")
    math(EXPR index "${index} + 1")
endforeach()

# The support page's components, as the wasm build found them, inside
# support.html, each package's copyright file read here.
if(WASM_FACTS)
    file(READ ${WASM_FACTS} wasm_facts)
    list(APPEND depends ${WASM_FACTS})
    string(JSON wasm_count LENGTH "${wasm_facts}" components)
    if(wasm_count GREATER 0)
        math(EXPR wasm_last "${wasm_count} - 1")
        foreach(wasm_index RANGE ${wasm_last})
            string(JSON entry GET "${wasm_facts}" components ${wasm_index})
            string(JSON name GET "${entry}" name)
            string(JSON entry SET "${entry}" inside "[\"support.html\"]")
            string(JSON package_count LENGTH "${entry}" packages)
            math(EXPR package_last "${package_count} - 1")
            set(packages "")
            set(copyrights "")
            foreach(package_index RANGE ${package_last})
                string(JSON package GET "${entry}" packages ${package_index} name)
                AddPackageCopyright(${package} "${name}" "")
                list(APPEND packages ${package})
            endforeach()
            string(JSON facts SET "${facts}" components ${index} "${entry}")
            math(EXPR index "${index} + 1")
            AppendListing("${name}" support.html "${packages}" "${copyrights}")
        endforeach()
    endif()
endif()

if(WASM_ONLY)
    set(platform "WebAssembly")
else()
    set(platform "${BITS}-bit Windows")
endif()
WriteNotices("${platform}" "copyright file of the Debian package the component was built from.")
