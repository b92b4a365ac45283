# `make package` (cmake --build <build> --target package): Debian packages made by CPack, one per
# install component (cmake/install.cmake):
#   liborvane-dev  the headers, the library, the xUnit layer's and the runner's static
#                  libraries or the links to their shared ones, and the CMake and pkg-config files;
#   orvane-runner  the runner's shared libraries (in the shared form) and the programs.
# Each carries the copyright file, a Debian changelog and CHANGELOG.md, and depends on the
# Debian packages its files need (dpkg-shlibdeps finds those of the shared libraries and programs).
set(ORVANE_PACKAGE_CONTACT "orvane developers <orvane@example.org>" CACHE STRING
    "Maintainer of the Debian packages, as \"Name <address>\"")
# The date of this version's release, in the Debian changelog.
set(ORVANE_RELEASE_DATE "Sat, 02 Jan 2027 00:00:00 +0000")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++20 dispatch utilities: actions, events and their containers")
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "orvane developers")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(orvane_deb_components dev)
if(TARGET orvane_runner OR TARGET orvanetestcase)
  list(APPEND orvane_deb_components runner)
endif()
set(CPACK_COMPONENTS_ALL ${orvane_deb_components})

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Below the project's description, which is each package's summary; an empty line parts
# paragraphs.
set(CPACK_DEBIAN_DEV_DESCRIPTION "orvane is a C++20 library of dispatch utilities: an action manager with run
and freeze strategies, an event manager, boxed values, comparison functors and
the containers under them (hash table, linked list, multi-hash).

This package holds the headers, the library, its xUnit layer and runner, and
the files CMake (find_package(orvane)) and pkg-config find them by.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "qt6-base-dev, libsqlite3-dev, pkg-config")

set(CPACK_DEBIAN_RUNNER_PACKAGE_NAME orvane-runner)
set(CPACK_DEBIAN_RUNNER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNNER_DESCRIPTION "The test runner of orvane's xUnit layer, on Qt 6: the window, the command
line and the JUnit XML report, and orvanetestcase, the program that runs
orvane's own suites in that window or headless.")

# Where the shared libraries of one package are found while the other's dependencies are worked
# out (both are made from this build).
set(orvane_deb_stage ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${CMAKE_SYSTEM_NAME}/DEB/orvane-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${orvane_deb_stage}/dev/usr/${CMAKE_INSTALL_LIBDIR} ${orvane_deb_stage}/runner/usr/${CMAKE_INSTALL_LIBDIR})

if(BUILD_SHARED_LIBS)
  # The runner's programs and libraries link liborvane, which liborvane-dev holds; the shlibs
  # files tell other packages which package gives a SONAME, and the trigger runs ldconfig.
  set(CPACK_COMPONENT_RUNNER_DEPENDS dev)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_DEV_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  set(CPACK_DEBIAN_RUNNER_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS ", orvane-runner (= ${PROJECT_VERSION})")
endif()

# The documents every Debian package carries in /usr/share/doc/<package>.
find_program(ORVANE_GZIP gzip)
foreach(component IN LISTS orvane_deb_components)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(docs ${PROJECT_BINARY_DIR}/debian/${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${docs}/changelog @ONLY)
  if(ORVANE_GZIP)
    foreach(file IN ITEMS ${docs}/changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
      get_filename_component(name ${file} NAME)
      execute_process(COMMAND ${ORVANE_GZIP} -9nc ${file} OUTPUT_FILE ${docs}/${name}.gz)
    endforeach()
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docs}/changelog.gz ${docs}/CHANGELOG.md.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
