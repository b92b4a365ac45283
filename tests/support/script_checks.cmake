# What the test scripts run with `cmake -P` share: commands whose exit status is checked, and
# texts that must match.

# run(<expected exit code> <output variable> <command...>): the command's stdout and stderr
# together, or a fatal error naming the command and its exit status.
function(run AExpected AOutput)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc STREQUAL AExpected)
    message(FATAL_ERROR "exit status ${rc}, not ${AExpected}: ${ARGN}\n${out}")
  endif()
  set(${AOutput} "${out}" PARENT_SCOPE)
endfunction()

function(expect_match AText ARegex AWhat)
  if(NOT AText MATCHES "${ARegex}")
    message(FATAL_ERROR "${AWhat}: no match for\n  ${ARegex}\nin\n${AText}")
  endif()
endfunction()
