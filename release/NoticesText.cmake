# What the two notices scripts share, included at their start: how a
# licence text joins the notices, and how the notices are written.

# Reads the licence file of the component NAME, which must mention PHRASE
# (else FailNotices, the includer's), and keeps its text once however many
# components name the same text, under every file that holds it. Sets the
# includer's texts, text_of_<digest>, files_of_<digest> and depends.
macro(AddLicenceText licence_file phrase name)
    file(READ "${licence_file}" _notices_text)
    string(FIND "${_notices_text}" "${phrase}" _notices_found)
    if(_notices_found EQUAL -1)
        FailNotices("${licence_file} does not mention '${phrase}': not the licence of ${name}")
    endif()
    string(SHA256 _notices_digest "${_notices_text}")
    if(NOT DEFINED "files_of_${_notices_digest}")
        list(APPEND texts ${_notices_digest})
        set("text_of_${_notices_digest}" "${_notices_text}")
    endif()
    if(NOT "${licence_file}" IN_LIST "files_of_${_notices_digest}")
        list(APPEND "files_of_${_notices_digest}" "${licence_file}")
    endif()
    list(APPEND depends "${licence_file}")
endmacro()

# With MODULE (a module that holds the library as the DLL does, the Node-API
# addon): keeps of the includer's components those inside the DLL, now
# inside MODULE alone. FIELD is the place of the binaries in a component's
# fields, SEPARATOR what is between two of them.
macro(KeepModuleComponents field separator)
    set(_notices_kept "")
    foreach(_notices_component IN LISTS components)
        string(REPLACE "|" ";" _notices_fields "${_notices_component}")
        list(GET _notices_fields ${field} _notices_inside)
        string(REPLACE "${separator}" ";" _notices_inside "${_notices_inside}")
        if("QuorvelHwidGenerator.dll" IN_LIST _notices_inside)
            list(REMOVE_AT _notices_fields ${field})
            list(INSERT _notices_fields ${field} "${MODULE}")
            list(JOIN _notices_fields "|" _notices_component)
            list(APPEND _notices_kept "${_notices_component}")
        endif()
    endforeach()
    set(components ${_notices_kept})
    set(NOTICES_BINARIES "${MODULE} is linked statically; these components are\ninside it")
endmacro()

# Writes the notices (the heading, the list, then each distinct licence
# text once, under the names of the files that hold it), the facts for the
# bill of materials, and the depfile. PLATFORM names the Windows the
# package is for, SOURCE what each licence text is. Reads PRODUCT, OUTPUT,
# FACTS and DEPFILE, and the includer's listing, texts, facts and depends.
macro(WriteNotices platform source)
    string(REPEAT "=" 79 _notices_rule)
    # NOTICES_BINARIES, where the includer sets it: what the components are
    # inside, when that is not the DLL and hwid.exe.
    if(NOT DEFINED NOTICES_BINARIES)
        set(NOTICES_BINARIES "QuorvelHwidGenerator.dll and hwid.exe are linked statically; these components\nare inside them")
    endif()
    string(CONCAT _notices "Third-party software in ${PRODUCT} for ${platform}\n\n"
        "${NOTICES_BINARIES}. After the list come their licence texts, each one the\n"
        "${source}\n\n${listing}")
    foreach(_notices_digest IN LISTS texts)
        list(JOIN "files_of_${_notices_digest}" " " _notices_files)
        string(APPEND _notices
            "${_notices_rule}\nLicence text: ${_notices_files}\n${_notices_rule}\n${text_of_${_notices_digest}}")
    endforeach()

    file(WRITE ${OUTPUT}.new "${_notices}")
    file(RENAME ${OUTPUT}.new ${OUTPUT})
    if(FACTS)
        file(WRITE ${FACTS}.new "${facts}\n")
        file(RENAME ${FACTS}.new ${FACTS})
    endif()
    list(REMOVE_DUPLICATES depends)
    list(JOIN depends " " _notices_depends)
    file(WRITE ${DEPFILE} "${OUTPUT}: ${_notices_depends}\n")
endmacro()
