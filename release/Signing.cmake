# Authenticode signing of the shipped binaries, off unless a PKCS#12 file is
# given. The build records only the password file's path: osslsigncode reads
# the password from it, so it is on no command line, in no cache and in no log.
set(QUORVEL_SIGNING_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file (certificate and key) to sign the DLL and hwid.exe with; empty: no signing")
set(QUORVEL_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File that holds the PKCS#12 file's password")
set(QUORVEL_SIGNING_CA_FILE "" CACHE FILEPATH
    "Root certificates the signature is verified against; empty: the system's CA bundle")
set(QUORVEL_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server; empty: no timestamp")

if(QUORVEL_SIGNING_PKCS12 OR QUORVEL_SIGNING_PASSWORD_FILE)
    foreach(setting QUORVEL_SIGNING_PKCS12 QUORVEL_SIGNING_PASSWORD_FILE)
        if(NOT ${setting})
            message(FATAL_ERROR "Signing needs both QUORVEL_SIGNING_PKCS12 and QUORVEL_SIGNING_PASSWORD_FILE; "
                "${setting} is not set")
        endif()
    endforeach()
    foreach(setting QUORVEL_SIGNING_PKCS12 QUORVEL_SIGNING_PASSWORD_FILE QUORVEL_SIGNING_CA_FILE)
        if(${setting} AND NOT EXISTS "${${setting}}")
            message(FATAL_ERROR "${setting}: no file '${${setting}}'")
        endif()
    endforeach()
    find_program(QUORVEL_OSSLSIGNCODE osslsigncode)
    if(NOT QUORVEL_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode)")
    endif()
endif()

# Signs the target's file right after it is linked and verifies the
# signature, so that whatever is installed or packed is signed.
function(quorvel_sign_after_link target)
    if(NOT QUORVEL_SIGNING_PKCS12)
        return()
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DOSSLSIGNCODE=${QUORVEL_OSSLSIGNCODE}
                -DPKCS12=${QUORVEL_SIGNING_PKCS12} -DPASSWORD_FILE=${QUORVEL_SIGNING_PASSWORD_FILE}
                -DCA_FILE=${QUORVEL_SIGNING_CA_FILE} -DTIMESTAMP_URL=${QUORVEL_SIGNING_TIMESTAMP_URL}
                -DSIGNING_TIME=${QUORVEL_SOURCE_DATE_EPOCH} -DDESCRIPTION=${PROJECT_NAME}
                -P ${PROJECT_SOURCE_DIR}/release/SignFile.cmake
        VERBATIM)
endfunction()
