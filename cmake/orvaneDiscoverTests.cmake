# orvane_discover_tests: one CTest test per test of a program linked with orvane::runner_main,
# so that ctest -j, ctest -R, ctest --output-junit, CDash and the IDEs that read CTest see the
# tests one by one.
#
#   orvane_discover_tests(<target>
#     [EXECUTABLE <target or file>]     the tests of this GoogleTest, Catch2 or doctest program,
#                                       listed and run by <target> (orvane-runner, or a program
#                                       linked with orvane::runner_main) rather than its own
#     [EXTRA_ARGS <argument>...]        after "--run --exact <path>" on each test's command line
#     [TEST_PREFIX <prefix>]            before each test's name (the path Suite/Class/Test)
#     [TEST_SUFFIX <suffix>]            after it
#     [WORKING_DIRECTORY <folder>]      where the tests run (default: the current binary folder)
#     [PROPERTIES <name> <value>...]    set on every test (LABELS, TIMEOUT, ENVIRONMENT...)
#     [TEST_LIST <variable>]            the variable that lists the names at test time
#                                       (default <target>_TESTS)
#     [DISCOVERY_TIMEOUT <seconds>]     how long "<target> --list" may take (default 60)
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# The tests are listed with "<target> --list": after each build of the target (POST_BUILD, the
# default, or CMAKE_ORVANE_DISCOVER_TESTS_DISCOVERY_MODE), or when ctest starts and the program
# is newer than the list (PRE_TEST, for a program that cannot run where it is built). Each test
# runs "<target> --run --exact <path> [EXTRA_ARGS]": headless, needing no display, in a worker
# process of its own. A test that skips itself shows as skipped in CTest. The shard variables
# (GTEST_*, TEST_*_SHARD*, XML_OUTPUT_FILE) are kept away from the listing and from the tests,
# since a sharded ctest run would otherwise list and run only part of each program.
#
# With EXECUTABLE the tests are those of that program, listed with "<target> --list --filter
# <name>/* <program>" (<name> its file name) and each run as "<target> --run --exact <path>
# <program>"; a target given is listed after each of its builds (POST_BUILD) and <target> is
# built first.
#
# Every name, path and argument is written as a CMake bracket argument, so spaces, quotes,
# semicolons, brackets, '$' and backslashes in test paths reach CTest and the program as they are.
# EXTRA_ARGS and PROPERTIES take no generator expressions.
include_guard(GLOBAL)

# The discovery script sits beside this file, in the source tree and in the installed package.
set_property(GLOBAL PROPERTY ORVANE_DISCOVER_TESTS_SCRIPT
             "${CMAKE_CURRENT_LIST_DIR}/orvaneDiscoverTestsScript.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/orvaneBracketArgument.cmake")

function(orvane_discover_tests ATarget)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE;EXECUTABLE"
    "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${ATarget})
    message(FATAL_ERROR "orvane_discover_tests: ${ATarget} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST ${ATarget}_TESTS)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]*)?$")
    message(FATAL_ERROR "orvane_discover_tests: DISCOVERY_TIMEOUT needs a number of seconds, not '${arg_DISCOVERY_TIMEOUT}'")
  endif()
  if(NOT arg_DISCOVERY_MODE)
    if(CMAKE_ORVANE_DISCOVER_TESTS_DISCOVERY_MODE)
      set(arg_DISCOVERY_MODE ${CMAKE_ORVANE_DISCOVER_TESTS_DISCOVERY_MODE})
    else()
      set(arg_DISCOVERY_MODE POST_BUILD)
    endif()
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR "orvane_discover_tests: DISCOVERY_MODE is POST_BUILD or PRE_TEST, not '${arg_DISCOVERY_MODE}'")
  endif()
  list(LENGTH arg_PROPERTIES property_words)
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "orvane_discover_tests: PROPERTIES takes pairs of a name and a value")
  endif()
  get_property(script GLOBAL PROPERTY ORVANE_DISCOVER_TESTS_SCRIPT)
  # The program whose tests these are, when not the target's own; listed after its builds.
  set(executable "")
  set(listed_target ${ATarget})
  if(arg_EXECUTABLE)
    if(TARGET ${arg_EXECUTABLE})
      set(executable "$<TARGET_FILE:${arg_EXECUTABLE}>")
      set(listed_target ${arg_EXECUTABLE})
      add_dependencies(${arg_EXECUTABLE} ${ATarget})
    else()
      set(executable "${arg_EXECUTABLE}")
    endif()
  endif()

  # One set of files per call, so that a target may be discovered twice (say, with two prefixes).
  get_property(count TARGET ${ATarget} PROPERTY ORVANE_DISCOVERED_TESTS_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${ATarget} PROPERTY ORVANE_DISCOVERED_TESTS_COUNT ${count})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${ATarget}_orvane_tests_${count}")
  set(settings_file "${base}_settings.cmake")

  # What the discovery needs besides the program, written once at configure time.
  set(settings "# Written by orvane_discover_tests for ${ATarget}.\n")
  macro(_orvane_setting AName AValue)
    _orvane_bracket("${AValue}" quoted)
    string(APPEND settings "set(_orvane_dt_${AName} ${quoted})\n")
  endmacro()
  _orvane_setting(TARGET "${ATarget}")
  _orvane_setting(PREFIX "${arg_TEST_PREFIX}")
  _orvane_setting(SUFFIX "${arg_TEST_SUFFIX}")
  _orvane_setting(WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  _orvane_setting(TEST_LIST "${arg_TEST_LIST}")
  _orvane_setting(TIMEOUT "${arg_DISCOVERY_TIMEOUT}")
  _orvane_setting(CMAKE "${CMAKE_COMMAND}")
  foreach(list_name IN ITEMS EXTRA_ARGS PROPERTIES)
    set(index 0)
    foreach(value IN LISTS arg_${list_name})
      _orvane_setting(${list_name}_${index} "${value}")
      math(EXPR index "${index} + 1")
    endforeach()
    string(APPEND settings "set(_orvane_dt_${list_name}_COUNT ${index})\n")
  endforeach()
  # Rewritten only when it changes: a newer file makes PRE_TEST list the tests again.
  set(old_settings "")
  if(EXISTS "${settings_file}")
    file(READ "${settings_file}" old_settings)
  endif()
  if(NOT old_settings STREQUAL settings)
    file(WRITE "${settings_file}" "${settings}")
  endif()

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(tests_file "${base}_tests-$<CONFIG>.cmake")
    set(include_file "${base}_include-$<CONFIG>.cmake")
  else()
    set(tests_file "${base}_tests.cmake")
    set(include_file "${base}_include.cmake")
  endif()

  _orvane_bracket("${script}" script_q)
  _orvane_bracket("${settings_file}" settings_q)
  _orvane_bracket("${tests_file}" tests_q)
  _orvane_bracket("$<TARGET_FILE:${ATarget}>" program_q)
  _orvane_bracket("${ATarget}_NOT_BUILT" not_built_q)
  _orvane_bracket("${executable}" executable_q)
  set(include_content "# Written by orvane_discover_tests for ${ATarget}: read by ctest.
set(_orvane_dt_program ${program_q})
set(_orvane_dt_executable ${executable_q})
set(_orvane_dt_tests_file ${tests_q})
set(_orvane_dt_settings ${settings_q})
if(NOT EXISTS \"\${_orvane_dt_program}\")
  add_test(${not_built_q} ${not_built_q})
")
  if(arg_DISCOVERY_MODE STREQUAL "PRE_TEST")
    string(APPEND include_content "elseif(NOT EXISTS \"\${_orvane_dt_tests_file}\"
       OR \"\${_orvane_dt_program}\" IS_NEWER_THAN \"\${_orvane_dt_tests_file}\"
       OR \"\${_orvane_dt_settings}\" IS_NEWER_THAN \"\${_orvane_dt_tests_file}\"
       OR (_orvane_dt_executable AND \"\${_orvane_dt_executable}\" IS_NEWER_THAN \"\${_orvane_dt_tests_file}\"))
  include(${script_q})
  include(\"\${_orvane_dt_tests_file}\")
")
  else()
    add_custom_command(TARGET ${listed_target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}"
              "-D_orvane_dt_program=$<TARGET_FILE:${ATarget}>"
              "-D_orvane_dt_executable=${executable}"
              "-D_orvane_dt_settings=${settings_file}"
              "-D_orvane_dt_tests_file=${tests_file}"
              -P "${script}"
      COMMENT "Listing the tests of ${ATarget} for CTest"
      VERBATIM)
  endif()
  string(APPEND include_content "else()
  include(\"\${_orvane_dt_tests_file}\")
endif()
")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${include_content}")

  if(multi_config)
    # ctest names its configuration; the include file of that one is read.
    set(dispatch_file "${base}_include.cmake")
    _orvane_bracket("${base}_include-" include_stem_q)
    file(WRITE "${dispatch_file}" "set(_orvane_dt_include ${include_stem_q})
if(EXISTS \"\${_orvane_dt_include}\${CTEST_CONFIGURATION_TYPE}.cmake\")
  include(\"\${_orvane_dt_include}\${CTEST_CONFIGURATION_TYPE}.cmake\")
else()
  add_test(${not_built_q} ${not_built_q})
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${dispatch_file}")
  else()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  endif()
endfunction()
