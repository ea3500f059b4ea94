# cmake -DFILE=... -DOSSLSIGNCODE=... -DPKCS12=... -DPASSWORD_FILE=... [-DCA_FILE=...]
#       [-DTIMESTAMP_URL=...] [-DSIGNING_TIME=...] [-DDESCRIPTION=...] -P SignFile.cmake
#
# Signs FILE in place with Authenticode (SHA-256) and verifies the result. A
# given signing time makes the signature the same bytes at every build; a
# timestamp server's answer differs each time. osslsigncode reads the
# password from its file; the file is removed when signing or verification
# fails, so that the next build links and signs it again.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name "${FILE}" NAME)

set(sign_options -h sha256 -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE})
if(DESCRIPTION)
    list(APPEND sign_options -n ${DESCRIPTION})
endif()
if(TIMESTAMP_URL)
    list(APPEND sign_options -ts ${TIMESTAMP_URL})
elseif(SIGNING_TIME)
    list(APPEND sign_options -time ${SIGNING_TIME})
endif()
set(verify_options "")
if(CA_FILE)
    list(APPEND verify_options -CAfile ${CA_FILE})
endif()

file(REMOVE ${FILE}.signed)
execute_process(COMMAND ${OSSLSIGNCODE} sign ${sign_options} -in ${FILE} -out ${FILE}.signed
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE ${FILE} ${FILE}.signed)
    message(FATAL_ERROR "Signing ${name} with ${PKCS12} failed:\n${output}")
endif()
file(RENAME ${FILE}.signed ${FILE})

execute_process(COMMAND ${OSSLSIGNCODE} verify ${verify_options} -in ${FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE ${FILE})
    message(FATAL_ERROR "The signature of ${name} does not verify"
        " (is its root in QUORVEL_SIGNING_CA_FILE or the system's CA bundle?):\n${output}")
endif()
string(REGEX MATCH "Subject: [^\n]*" subject "${output}")
message("Signed ${name}: ${subject}")
