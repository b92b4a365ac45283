# Lists the tests of a program linked with orvane::runner_main and writes the CTest file that
# adds one test per path; run by orvane_discover_tests after a build (cmake -P) or by ctest
# (include). Given:
#   _orvane_dt_program     the program
#   _orvane_dt_settings    the settings orvane_discover_tests wrote (prefix, arguments, ...)
#   _orvane_dt_tests_file  the CTest file to write
#   _orvane_dt_executable  the test executable whose tests to list, or empty for the program's
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

include("${_orvane_dt_settings}")

include("${CMAKE_CURRENT_LIST_DIR}/orvaneBracketArgument.cmake")

# The shard variables of a CI job would cut the listing, and each test's run, to one shard.
set(_orvane_dt_unset_shards "")
set(_orvane_dt_shard_modifications "")
foreach(variable IN ITEMS GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX TEST_TOTAL_SHARDS TEST_SHARD_INDEX
                          TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE)
  list(APPEND _orvane_dt_unset_shards --unset=${variable})
  list(APPEND _orvane_dt_shard_modifications "${variable}=unset:")
endforeach()

# A test executable's tests alone: those below its node, named after its file.
set(_orvane_dt_list_args --list)
set(_orvane_dt_run_tail "")
if(_orvane_dt_executable)
  get_filename_component(_orvane_dt_executable_name "${_orvane_dt_executable}" NAME)
  list(APPEND _orvane_dt_list_args --filter "${_orvane_dt_executable_name}/*" "${_orvane_dt_executable}")
  _orvane_bracket("${_orvane_dt_executable}" _orvane_dt_executable_q)
  set(_orvane_dt_run_tail " ${_orvane_dt_executable_q}")
endif()

execute_process(
  COMMAND "${_orvane_dt_CMAKE}" -E env ${_orvane_dt_unset_shards} "${_orvane_dt_program}" ${_orvane_dt_list_args}
  WORKING_DIRECTORY "${_orvane_dt_WORKING_DIRECTORY}"
  TIMEOUT ${_orvane_dt_TIMEOUT}
  RESULT_VARIABLE _orvane_dt_status
  OUTPUT_VARIABLE _orvane_dt_output
  ERROR_VARIABLE _orvane_dt_errors)
if(NOT _orvane_dt_status EQUAL 0)
  # No stale list may stand in for the program's tests.
  file(REMOVE "${_orvane_dt_tests_file}")
  message(FATAL_ERROR "orvane_discover_tests: listing the tests of ${_orvane_dt_TARGET} failed "
                      "(${_orvane_dt_program} --list answered ${_orvane_dt_status}):\n"
                      "${_orvane_dt_errors}${_orvane_dt_output}")
endif()

_orvane_bracket("${_orvane_dt_program}" _orvane_dt_program_q)
_orvane_bracket("${_orvane_dt_WORKING_DIRECTORY}" _orvane_dt_directory_q)
# The words of EXTRA_ARGS and PROPERTIES, each a bracket argument of its own.
foreach(list_name IN ITEMS EXTRA_ARGS PROPERTIES)
  set(_orvane_dt_${list_name} "")
  set(index 0)
  while(index LESS _orvane_dt_${list_name}_COUNT)
    _orvane_bracket("${_orvane_dt_${list_name}_${index}}" quoted)
    string(APPEND _orvane_dt_${list_name} " ${quoted}")
    math(EXPR index "${index} + 1")
  endwhile()
endforeach()
# The text report's line of a test that skipped itself: "[1/1] SKIPPED Suite/Class/Test".
_orvane_bracket("\\] SKIPPED " _orvane_dt_skip_q)
_orvane_bracket("${_orvane_dt_shard_modifications}" _orvane_dt_modifications_q)
_orvane_bracket("${_orvane_dt_TEST_LIST}" _orvane_dt_list_q)

# One path a line. The characters that CMake's lists give a meaning to are set aside first, so
# that a path keeps its semicolons, brackets and backslashes.
string(ASCII 1 _orvane_dt_semicolon)
string(ASCII 2 _orvane_dt_open)
string(ASCII 3 _orvane_dt_close)
string(ASCII 4 _orvane_dt_backslash)
set(_orvane_dt_lines "${_orvane_dt_output}")
string(REPLACE "\\" "${_orvane_dt_backslash}" _orvane_dt_lines "${_orvane_dt_lines}")
string(REPLACE ";" "${_orvane_dt_semicolon}" _orvane_dt_lines "${_orvane_dt_lines}")
string(REPLACE "[" "${_orvane_dt_open}" _orvane_dt_lines "${_orvane_dt_lines}")
string(REPLACE "]" "${_orvane_dt_close}" _orvane_dt_lines "${_orvane_dt_lines}")
string(REPLACE "\r" "" _orvane_dt_lines "${_orvane_dt_lines}")
string(REPLACE "\n" ";" _orvane_dt_lines "${_orvane_dt_lines}")

set(_orvane_dt_content "# Written by orvane_discover_tests from ${_orvane_dt_TARGET} --list.\n")
string(APPEND _orvane_dt_content "set(${_orvane_dt_list_q})\n")
set(_orvane_dt_count 0)
foreach(line IN LISTS _orvane_dt_lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "${_orvane_dt_backslash}" "\\" path "${line}")
  string(REPLACE "${_orvane_dt_semicolon}" ";" path "${path}")
  string(REPLACE "${_orvane_dt_open}" "[" path "${path}")
  string(REPLACE "${_orvane_dt_close}" "]" path "${path}")
  _orvane_bracket("${path}" path_q)
  _orvane_bracket("${_orvane_dt_PREFIX}${path}${_orvane_dt_SUFFIX}" name_q)
  string(APPEND _orvane_dt_content
    "add_test(${name_q} ${_orvane_dt_program_q} --run --exact ${path_q}${_orvane_dt_run_tail}${_orvane_dt_EXTRA_ARGS})\n"
    "set_tests_properties(${name_q} PROPERTIES WORKING_DIRECTORY ${_orvane_dt_directory_q}"
    " SKIP_REGULAR_EXPRESSION ${_orvane_dt_skip_q}"
    " ENVIRONMENT_MODIFICATION ${_orvane_dt_modifications_q}${_orvane_dt_PROPERTIES})\n"
    "list(APPEND ${_orvane_dt_list_q} ${name_q})\n")
  math(EXPR _orvane_dt_count "${_orvane_dt_count} + 1")
endforeach()
if(_orvane_dt_count EQUAL 0)
  # A program without tests says so in ctest rather than passing unseen.
  _orvane_bracket("${_orvane_dt_TARGET}_NO_TESTS" none_q)
  string(APPEND _orvane_dt_content "add_test(${none_q} ${none_q})\n")
endif()

file(WRITE "${_orvane_dt_tests_file}" "${_orvane_dt_content}")
cmake_policy(POP)
