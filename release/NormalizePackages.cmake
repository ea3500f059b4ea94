# Run by cpack after it packs and before it copies the ZIPs out and writes
# their checksums: each package gets the same bytes whoever packs it.
foreach(_quorvel_package IN LISTS CPACK_PACKAGE_FILES)
    if(_quorvel_package MATCHES "\\.(zip|tar\\.gz)$")
        execute_process(COMMAND "${QUORVEL_PYTHON}" "${QUORVEL_NORMALIZE_PACKAGE}" "${_quorvel_package}"
            RESULT_VARIABLE _quorvel_result)
        if(NOT _quorvel_result EQUAL 0)
            message(FATAL_ERROR "Cannot normalise ${_quorvel_package}")
        endif()
    endif()
endforeach()
