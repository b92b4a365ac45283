# Installs orvane from BUILD_DIR into a prefix under WORK_DIR, then configures, builds and runs
# tiny consumer projects as a user would write them:
#   library   find_package(orvane CONFIG), with Qt made unfindable: the library needs no Qt;
#   testing   the same with COMPONENTS testing: a suite of the user's own, run headless over
#             the xUnit layer (still no Qt), its text report read back;
#             With OTHER_CXX, the same built by that compiler against the installed layer;
#   runner    COMPONENTS runner: the same suite linked with orvane::runner_main, run through
#             its command line without a display, its XML report read back and validated; its
#             tests registered with orvane_discover_tests and run by ctest -j 8, -R and
#             --output-junit;
#   README    the example of the README's "Write your own suite", built and run as printed;
#   version   find_package(orvane <major>.0) finds the package; another major version, older
#             or newer, is refused;
#   pkg-config  the same programs built with `pkg-config --cflags --libs` alone, without CMake;
#   SHARED    whether BUILD_DIR made shared libraries: the install holds them (with the major
#             version's SONAME) or static ones, and every program above links that form;
#   subdirectory  add_subdirectory of the source tree: the library alone without Qt, then
#             with the xUnit layer and the runner, the same checks again (the tests discovered
#             before ctest runs them, not after the build).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
# The consumer suites' runs record into a history of their own, never the user's.
set(ENV{ORVANE_HISTORY_FILE} ${WORK_DIR}/history.sqlite)

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)

# configure_and_build(<binary dir> <mode> <components, comma-separated> [extra cmake arguments...])
function(configure_and_build ABin AMode AComponents)
  run(0 out ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${ABin} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCONSUMER_MODE=${AMode} "-DCONSUMER_COMPONENTS=${AComponents}"
      -DORVANE_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${ARGN})
  run(0 out ${CMAKE_COMMAND} --build ${ABin} --parallel 4)
endfunction()

# The line of the assertion that fails on purpose, as the reports must give it.
file(READ ${CMAKE_CURRENT_LIST_DIR}/consumer_suite.cpp suite_source)
string(FIND "${suite_source}" "// consumer-failure-line" marker)
string(SUBSTRING "${suite_source}" 0 ${marker} before_marker)
string(REGEX MATCHALL "\n" newlines "${before_marker}")
list(LENGTH newlines failure_line)
math(EXPR failure_line "${failure_line} + 1")
set(failure_message [[Expected: "expected" but was: "actual"]])

# The suite as the headless text report shows it.
function(check_text_report AOutput)
  expect_match("${AOutput}" "passed  Consumer/TEventCountTestCase/RunCallsTheSubscriber\n" "text report")
  expect_match("${AOutput}" "FAILED  Consumer/TEventCountTestCase/FailsOnPurpose\n[^\n]*consumer_suite\\.cpp:${failure_line}: ${failure_message}\n" "text report")
  expect_match("${AOutput}" "3 run, 1 failure, 0 errors in " "text report")
endfunction()

# The suite as the runner's XML report gives it.
function(check_xml_report AFile)
  if(NOT EXISTS ${AFile})
    message(FATAL_ERROR "no XML report at ${AFile}")
  endif()
  file(READ ${AFile} xml)
  expect_match("${xml}" "<testsuites [^>]*tests=\"3\" failures=\"1\" errors=\"0\"" "XML totals")
  expect_match("${xml}" "<testsuite name=\"Consumer\" tests=\"3\"" "XML suite")
  expect_match("${xml}" "<testcase classname=\"TEventCountTestCase\" name=\"RunCallsTheSubscriber\" time=\"[0-9.]+\"/>" "XML passed case without a place")
  expect_match("${xml}" "<testcase classname=\"TEventCountTestCase\" name=\"FailsOnPurpose\" time=\"[0-9.]+\">" "XML failed case, without attributes outside the strict schema")
  expect_match("${xml}" "<failure message=\"Expected: &quot;expected&quot; but was: &quot;actual&quot;\" type=\"orvane::testing::EAssertionFailed\">[^<]*consumer_suite\\.cpp:${failure_line}: Expected: &quot;expected&quot; but was: &quot;actual&quot;</failure>" "XML failure with its place in the text")
  validate_junit(${AFile})
endfunction()

# A report is valid under the strict JUnit schema, as the package installs it.
function(validate_junit AFile)
  if(NOT XMLLINT)
    message(FATAL_ERROR "no xmllint to validate ${AFile} with (scripts/install-deps installs libxml2-utils)")
  endif()
  run(0 out ${XMLLINT} --noout --nonet --schema ${prefix}/share/orvane/junit.xsd ${AFile})
endfunction()

# The runner's command line over the suite, with no display of any kind.
function(check_runner_program AProgram)
  set(xml ${WORK_DIR}/report-${ARGV1}.xml)
  run(1 out ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
      ${AProgram} --run --xml ${xml})
  check_text_report("${out}")
  check_xml_report(${xml})
endfunction()

# The suite's tests as CTest runs them: one CTest test per test, each running that test alone.
function(check_ctest ABin)
  set(prefix_re "consumer: Consumer/TEventCountTestCase/")
  set(junit ${ABin}/ctest-junit.xml)
  execute_process(COMMAND ${CTEST} --test-dir ${ABin} -j 8 --output-junit ${junit}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "ctest -j 8 passed a suite with a failing test:\n${out}")
  endif()
  expect_match("${out}" "67% tests passed, 1 tests failed out of 3" "ctest -j 8")
  expect_match("${out}" "[0-9]+ - ${prefix_re}FailsOnPurpose \\(Failed\\)" "ctest -j 8")
  if(NOT EXISTS ${junit})
    message(FATAL_ERROR "ctest --output-junit wrote no ${junit}")
  endif()
  file(READ ${junit} xml)
  foreach(test IN ITEMS RunCallsTheSubscriber RunOfAnEventWithoutSubscribersAnswersFalse FailsOnPurpose)
    expect_match("${xml}" "<testcase name=\"${prefix_re}${test}\"" "ctest --output-junit")
  endforeach()
  string(REGEX MATCHALL "1 run, [01] failures?, 0 errors" runs "${xml}")
  list(LENGTH runs run_count)
  if(NOT run_count EQUAL 3)
    message(FATAL_ERROR "ctest --output-junit: ${run_count} of the 3 tests ran one test alone:\n${xml}")
  endif()
  expect_match("${xml}" "consumer_suite\\.cpp:${failure_line}: Expected: " "ctest --output-junit")

  run(0 out ${CTEST} --test-dir ${ABin} -R "TheSubscriber$|WithoutSubscribers" -j 8)
  expect_match("${out}" "100% tests passed, 0 tests failed out of 2" "ctest -R")
endfunction()

foreach(component IN ITEMS dev runner)
  run(0 out ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()
include(${BUILD_DIR}/CMakeFiles/orvane_package_facts.cmake)  # ORVANE_VERSION, ORVANE_LIBDIR

# The form the install holds, and nothing of the other one.
set(libdir ${prefix}/${ORVANE_LIBDIR})
string(REGEX MATCH "^[0-9]+" major "${ORVANE_VERSION}")
if(SHARED)
  set(present liborvane.so.${major} liborvane.so)
  set(absent liborvane.a)
  if(WITH_RUNNER)
    list(APPEND present liborvane_testing.so.${major} liborvane_runner.so.${major})
  endif()
else()
  set(present liborvane.a)
  set(absent liborvane.so)
endif()
foreach(file IN LISTS present)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "the install has no ${ORVANE_LIBDIR}/${file}")
  endif()
endforeach()
foreach(file IN LISTS absent)
  if(EXISTS ${libdir}/${file})
    message(FATAL_ERROR "the install has ${ORVANE_LIBDIR}/${file}, of the other form")
  endif()
endforeach()
if(SHARED)
  find_program(READELF readelf REQUIRED)
  run(0 out ${READELF} -d ${libdir}/liborvane.so)
  expect_match("${out}" "Library soname: \\[liborvane\\.so\\.${major}\\]" "SONAME")
  # The programs below find the installed libraries there, as a user's would under its prefix.
  set(ENV{LD_LIBRARY_PATH} ${libdir})
endif()

set(bin ${WORK_DIR}/library)
configure_and_build(${bin} package "" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE -DCONSUMER_VERSION=${major}.0)
run(0 out ${bin}/consumer)

# Another major version is refused, older and newer.
math(EXPR older "${major} - 1")
math(EXPR newer "${major} + 1")
foreach(wrong IN ITEMS ${older}.0 ${newer}.0)
  run(1 out ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/version-${wrong} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCONSUMER_MODE=package
      -DCONSUMER_VERSION=${wrong} -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE)
  expect_match("${out}" "version: ${ORVANE_VERSION}" "find_package(orvane ${wrong})")
endforeach()

# pkg-config alone: pkg_build(<program> <package> <sources...>) compiles and links a program
# with what `pkg-config --cflags --libs <package>` answers for the install.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
function(pkg_build AProgram APackage)
  run(0 flags ${PKG_CONFIG} --cflags --libs ${APackage})
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(0 out ${CXX} -std=c++20 -fPIC ${CXX_FLAGS} -o ${WORK_DIR}/pkg-config/${AProgram} ${ARGN} ${flags})
endfunction()
run(0 out ${PKG_CONFIG} --modversion orvane)
expect_match("${out}" "^${ORVANE_VERSION}\n$" "pkg-config --modversion orvane")
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
pkg_build(consumer orvane ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp)
run(0 out ${WORK_DIR}/pkg-config/consumer)
if(WITH_RUNNER)
  pkg_build(consumer_headless orvane-testing ${CMAKE_CURRENT_LIST_DIR}/consumer_suite.cpp
            ${CMAKE_CURRENT_LIST_DIR}/consumer_headless.cpp)
  run(1 out ${WORK_DIR}/pkg-config/consumer_headless)
  check_text_report("${out}")
  pkg_build(consumer_suite orvane-runner ${CMAKE_CURRENT_LIST_DIR}/consumer_suite.cpp)
  check_runner_program(${WORK_DIR}/pkg-config/consumer_suite pkg-config)
endif()

# The README's "Write your own suite" example, exactly as printed there, against the package.
include(${CMAKE_CURRENT_LIST_DIR}/readme-example.cmake)
readme_example(${SOURCE_DIR}/README.md example_source example_cmake)
set(example ${WORK_DIR}/readme-example)
file(WRITE ${example}/stack_tests.cpp "${example_source}")
file(WRITE ${example}/CMakeLists.txt "${example_cmake}")
run(0 out ${CMAKE_COMMAND} -S ${example} -B ${example}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS})
run(0 out ${CMAKE_COMMAND} --build ${example}/build)
run(0 out ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
    ${example}/build/stack_tests --run --xml ${example}/report.xml)
expect_match("${out}" "2 run, 0 failures, 0 errors in " "README example")
file(READ ${example}/report.xml xml)
expect_match("${xml}" "<testsuite name=\"Stack\" tests=\"2\" failures=\"0\" errors=\"0\"" "README example's XML")
validate_junit(${example}/report.xml)

set(bin ${WORK_DIR}/subdirectory-library)
configure_and_build(${bin} subdirectory "" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE)
run(0 out ${bin}/consumer)

# A build without the runner libraries installs the library alone.
if(NOT WITH_RUNNER)
  return()
endif()

set(bin ${WORK_DIR}/testing)
configure_and_build(${bin} package testing -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE)
run(0 out ${bin}/consumer)
run(1 out ${bin}/consumer_headless)
check_text_report("${out}")

# Built by another compiler than the package (OTHER_CXX, when given): the assertions' place
# parameter is one type for both.
if(OTHER_CXX)
  set(bin ${WORK_DIR}/testing-other-compiler)
  configure_and_build(${bin} package testing -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=TRUE
                      -DCMAKE_CXX_COMPILER=${OTHER_CXX})
  run(1 out ${bin}/consumer_headless)
  check_text_report("${out}")
endif()

set(bin ${WORK_DIR}/runner)
configure_and_build(${bin} package runner -DCONSUMER_DISCOVERY_MODE=POST_BUILD)
check_runner_program(${bin}/consumer_suite package)
check_ctest(${bin})

# A discovery mode the module does not know stops the configuration with a message that names it.
run(1 out ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/bad-mode -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCONSUMER_MODE=package
    -DCONSUMER_COMPONENTS=runner -DCONSUMER_DISCOVERY_MODE=SOMETIMES)
expect_match("${out}" "DISCOVERY_MODE is POST_BUILD or PRE_TEST, not[ \n]+'SOMETIMES'" "bad discovery mode")

set(bin ${WORK_DIR}/subdirectory)
configure_and_build(${bin} subdirectory "testing,runner" -DCONSUMER_DISCOVERY_MODE=PRE_TEST)
run(0 out ${bin}/consumer)
run(1 out ${bin}/consumer_headless)
check_text_report("${out}")
check_runner_program(${bin}/consumer_suite subdirectory)
check_ctest(${bin})
