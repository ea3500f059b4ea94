# cmake -DPROGRAM=EXE [-DRUNNER=WINE_RUNNER] [-DSAME_AS=EXE] -P RunHost.cmake:
# runs the host, which must print an identifier, and where SAME_AS names
# another host, runs that too: both must print the same one.
function(run_host program result)
    execute_process(COMMAND ${RUNNER} ${program} OUTPUT_VARIABLE output RESULT_VARIABLE code)
    string(REPLACE "\r" "" output "${output}")
    string(REGEX REPLACE "\n$" "" output "${output}")
    get_filename_component(name ${program} NAME)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "FAIL: ${name} failed under Wine, printing '${output}'")
    endif()
    # WIN and six fields of 20 digits.
    string(REPEAT "[0-9]" 20 field)
    if(NOT output MATCHES "^WIN${field}-${field}-${field}-${field}-${field}-${field}$")
        message(FATAL_ERROR "FAIL: ${name} printed '${output}'")
    endif()
    set(${result} ${output} PARENT_SCOPE)
endfunction()

run_host(${PROGRAM} identifier)
if(SAME_AS)
    run_host(${SAME_AS} expected)
    if(NOT identifier STREQUAL expected)
        message(FATAL_ERROR "FAIL: ${PROGRAM} printed '${identifier}', not '${expected}' as ${SAME_AS}")
    endif()
endif()
message(STATUS "${identifier}")
