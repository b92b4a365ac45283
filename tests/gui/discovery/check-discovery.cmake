# What orvane_discover_tests gave CTest for discoverytestcase, read back from ctest's own listing
# (ctest --show-only=json-v1): one test per path of "discoverytestcase --list", in its order,
# named PREFIX + path, whose command is exactly the program, --run --exact <path> and the extra
# arguments, with the properties given. Then the same for orvanetestcase, discovered before the
# tests run; and a test that skips itself shows as skipped. Given: BUILD_DIR, PROGRAM, ORVANETESTCASE, CTEST.
function(expect_word AName AIndex AWord AExpected)
  if(NOT AWord STREQUAL AExpected)
    message(FATAL_ERROR "'${AName}': command word ${AIndex} is '${AWord}', not '${AExpected}'")
  endif()
endfunction()

set(fixed "program;--run;--exact;path")

function(check APrefix AProgram AExtraArgs)
  execute_process(COMMAND ${AProgram} --list RESULT_VARIABLE rc OUTPUT_VARIABLE listed)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${AProgram} --list answered ${rc}")
  endif()
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N --show-only=json-v1
                  RESULT_VARIABLE rc OUTPUT_VARIABLE json)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ctest --show-only answered ${rc}")
  endif()
  string(JSON tests_count LENGTH "${json}" tests)

  # The discovered tests of this prefix, in ctest's order.
  set(found 0)
  set(names "")
  math(EXPR last "${tests_count} - 1")
  foreach(i RANGE 0 ${last})
    string(JSON name GET "${json}" tests ${i} name)
    string(FIND "${name}" "${APrefix}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    string(LENGTH "${APrefix}" prefix_length)
    string(SUBSTRING "${name}" ${prefix_length} -1 path)
    # The listing holds the path as a whole line, in order after the previous one.
    string(FIND "${listed}" "${path}\n" where)
    if(where EQUAL -1)
      message(FATAL_ERROR "CTest test '${name}' is no path of ${AProgram} --list:\n${listed}")
    endif()
    string(JSON command_length LENGTH "${json}" tests ${i} command)
    list(LENGTH AExtraArgs extra_length)
    math(EXPR expected_length "4 + ${extra_length}")
    if(NOT command_length EQUAL expected_length)
      message(FATAL_ERROR "'${name}': ${command_length} command words, not ${expected_length}")
    endif()
    string(JSON word GET "${json}" tests ${i} command 0)
    file(REAL_PATH "${word}" word)
    file(REAL_PATH "${AProgram}" program)
    expect_word("${name}" 0 "${word}" "${program}")
    foreach(index 1 2 3)
      string(JSON word GET "${json}" tests ${i} command ${index})
      list(GET fixed ${index} expected_word)
      if(index EQUAL 3)
        set(expected_word "${path}")
      endif()
      expect_word("${name}" ${index} "${word}" "${expected_word}")
    endforeach()
    set(index 4)
    foreach(expected_word IN LISTS AExtraArgs)
      string(JSON word GET "${json}" tests ${i} command ${index})
      expect_word("${name}" ${index} "${word}" "${expected_word}")
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR found "${found} + 1")
    string(APPEND names "${path}\n")
  endforeach()
  if(NOT names STREQUAL listed)
    message(FATAL_ERROR "CTest has these tests under '${APrefix}':\n${names}\n"
                        "${AProgram} --list gives:\n${listed}")
  endif()
  message(STATUS "${found} tests under '${APrefix}' as listed")
endfunction()

# The odd path, spelled out, is among them.
set(odd [===[Odd names; [1] $HOME "q" 'a' \n `x` ]=] ]==] #*?/T Odd ${X} Case/Passes]===])
execute_process(COMMAND ${PROGRAM} --list OUTPUT_VARIABLE listed)
string(FIND "${listed}" "${odd}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no test '${odd}' in\n${listed}")
endif()

check("discovery: " "${PROGRAM}" "--timeout;30")
check("orvanetestcase/" "${ORVANETESTCASE}" "")

# A test that skipped itself is reported by ctest as skipped, and skipping is no failure.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -R "^discovery: Skipping/"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "SkipsItself [.]*[*]+Skipped" OR NOT out MATCHES "did not run")
  message(FATAL_ERROR "the skipping test, run by ctest (status ${rc}):\n${out}")
endif()
