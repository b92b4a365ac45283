# Makes the Debian packages of BUILD_DIR with CPack, as `make package` does, unpacks them with
# dpkg-deb into a folder under WORK_DIR (never into the machine's own /usr), and uses that tree
# as a user of the packages would:
#   - the README's "Write your own suite" example, built by CMake against the tree and run
#     headless;
#   - the library's consumer program, built with pkg-config against the tree;
#   - the packaged orvanetestcase, which answers --version with the package's version;
# then checks both packages with lintian, which must report no error.
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)

foreach(tool IN ITEMS DPKG_DEB LINTIAN PKG_CONFIG)
  if(NOT ${tool})
    message(FATAL_ERROR "no ${tool} (scripts/install-deps installs dpkg-dev, lintian and pkg-config)")
  endif()
endforeach()
include(${BUILD_DIR}/CMakeFiles/orvane_package_facts.cmake)  # ORVANE_VERSION, ORVANE_LIBDIR

file(GLOB old_packages ${BUILD_DIR}/packages/*.deb)
if(old_packages)
  file(REMOVE ${old_packages})
endif()
run(0 out ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake)
set(packages "")
foreach(name IN ITEMS liborvane-dev orvane-runner)
  file(GLOB deb ${BUILD_DIR}/packages/${name}_${ORVANE_VERSION}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "CPack made no ${name} package:\n${out}")
  endif()
  list(APPEND packages ${deb})
  run(0 out ${DPKG_DEB} -x ${deb} ${root})
endforeach()

set(usr ${root}/usr)
set(ENV{LD_LIBRARY_PATH} ${usr}/${ORVANE_LIBDIR})

# The README's example, through the packaged CMake files.
include(${SOURCE_DIR}/tests/consumer/readme-example.cmake)
readme_example(${SOURCE_DIR}/README.md example_source example_cmake)
set(example ${WORK_DIR}/readme-example)
file(WRITE ${example}/stack_tests.cpp "${example_source}")
file(WRITE ${example}/CMakeLists.txt "${example_cmake}")
run(0 out ${CMAKE_COMMAND} -S ${example} -B ${example}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${usr} -DCMAKE_BUILD_TYPE=Release)
run(0 out ${CMAKE_COMMAND} --build ${example}/build)
run(0 out ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
    ${example}/build/stack_tests --run)
expect_match("${out}" "2 run, 0 failures, 0 errors in " "README example against the packages")

# The library through the packaged pkg-config file.
set(ENV{PKG_CONFIG_PATH} ${usr}/${ORVANE_LIBDIR}/pkgconfig)
run(0 flags ${PKG_CONFIG} --cflags --libs orvane)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(0 out ${CXX} -std=c++20 -o ${WORK_DIR}/consumer ${SOURCE_DIR}/tests/consumer/consumer.cpp ${flags})
run(0 out ${WORK_DIR}/consumer)

run(0 out ${usr}/bin/orvanetestcase --version)
expect_match("${out}" "^orvanetestcase ${ORVANE_VERSION}\n$" "the packaged orvanetestcase --version")

# lintian: errors fail the test; its warnings and notes are shown in the test's output.
run(0 out ${LINTIAN} --fail-on error ${packages})
message(STATUS "lintian:\n${out}")
