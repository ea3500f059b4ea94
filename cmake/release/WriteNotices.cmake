# Included by the notices scripts once they have their list: writes the
# notices (the heading, the list, then each distinct licence text once,
# under the names of the files that hold it), the facts for the bill of
# materials, and the depfile. Reads PRODUCT, OUTPUT, FACTS and DEPFILE, and
# the includer's notices_platform, notices_source, listing, texts,
# files_of_<digest>, text_of_<digest>, facts and depends.
string(REPEAT "=" 79 rule)
string(CONCAT notices "Third-party software in ${PRODUCT} for ${notices_platform}\n\n"
    "QuorvelHwidGenerator.dll and hwid.exe are linked statically; these components\n"
    "are inside them. After the list come their licence texts, each one the\n"
    "${notices_source}\n\n${listing}")
foreach(digest IN LISTS texts)
    list(JOIN "files_of_${digest}" " " files)
    string(APPEND notices "${rule}\nLicence text: ${files}\n${rule}\n${text_of_${digest}}")
endforeach()

file(WRITE ${OUTPUT}.new "${notices}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
if(FACTS)
    file(WRITE ${FACTS}.new "${facts}\n")
    file(RENAME ${FACTS}.new ${FACTS})
endif()
list(REMOVE_DUPLICATES depends)
list(JOIN depends " " depends)
file(WRITE ${DEPFILE} "${OUTPUT}: ${depends}\n")
