include(CMakePackageConfigHelpers)

# One export set per component of the package: the library, always; "testing", the xUnit layer
# without Qt; "runner", the XML report, the window and the ready main routine, on Qt 6. The
# package's config file loads a component's set only when it is asked for, so a user of the
# library alone never needs Qt.
#
# Headers are installed flat under include/orvane, so that the same #include lines work
# for a user of the install tree and for one of the source tree.
set(orvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)

# Two install components, one per Debian package (cmake/package.cmake): "dev" holds the headers,
# the library, the CMake and pkg-config files and, for the xUnit layer and the runner, their
# static libraries or the links a linker finds their shared ones by; "runner" holds the runner's
# shared libraries and its programs.
install(TARGETS orvane EXPORT orvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane COMPONENT dev)
install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${orvane_cmake_dir} COMPONENT dev)

# install_runner_libraries(<export set> <targets...>)
# Every header set of a target (orvane_flat_headers makes one per folder) installs flat.
function(install_runner_libraries AExport)
  foreach(target IN LISTS ARGN)
    set(file_sets "")
    get_target_property(header_sets ${target} INTERFACE_HEADER_SETS)
    foreach(set IN LISTS header_sets)
      list(APPEND file_sets FILE_SET ${set} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane COMPONENT dev)
    endforeach()
    install(TARGETS ${target} EXPORT ${AExport}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runner NAMELINK_COMPONENT dev
      ${file_sets})
  endforeach()
  install(EXPORT ${AExport} NAMESPACE orvane:: DESTINATION ${orvane_cmake_dir} COMPONENT dev)
endfunction()

set(orvane_components "")
if(TARGET orvane_testing)
  list(APPEND orvane_components testing)
  install_runner_libraries(orvaneTestingTargets orvane_testing)
endif()
if(TARGET orvane_runner)
  list(APPEND orvane_components runner)
  install_runner_libraries(orvaneRunnerTargets orvane_testing_xml orvane_runner_history orvane_runner orvane_runner_main)
  # orvane_discover_tests, which the config file loads with the runner component, and the
  # strict JUnit schema the XML report is valid under.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvaneDiscoverTests.cmake
                ${CMAKE_CURRENT_LIST_DIR}/orvaneDiscoverTestsScript.cmake
                ${CMAKE_CURRENT_LIST_DIR}/orvaneBracketArgument.cmake
          DESTINATION ${orvane_cmake_dir} COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/testing/junit.xsd DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane
          COMPONENT dev)
endif()

# The programs, where this build makes them.
foreach(program IN ITEMS orvanetestcase orvane-runner)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runner)
  endif()
endforeach()

# The Qt modules the runner component links, found again by the config file for its user.
set(orvane_runner_qt_components Core Gui Widgets)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake
  INSTALL_DESTINATION ${orvane_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  DESTINATION ${orvane_cmake_dir} COMPONENT dev)

# pkg-config files, one per component, relocatable: the prefix is found from the file's own
# place, so that an install tree unpacked anywhere works as it does under its prefix.
set(orvane_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH orvane_pkgconfig_to_prefix /${orvane_pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" orvane_pkgconfig_to_prefix "${orvane_pkgconfig_to_prefix}")
set(orvane_pkgconfig_files orvane)
if(TARGET orvane_testing)
  list(APPEND orvane_pkgconfig_files orvane-testing)
endif()
if(TARGET orvane_runner)
  list(APPEND orvane_pkgconfig_files orvane-runner)
endif()
foreach(name IN LISTS orvane_pkgconfig_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${orvane_pkgconfig_dir} COMPONENT dev)
endforeach()

# What the package-consumer test reads of this build.
file(WRITE ${PROJECT_BINARY_DIR}/CMakeFiles/orvane_package_facts.cmake
  "set(ORVANE_VERSION ${PROJECT_VERSION})\nset(ORVANE_LIBDIR ${CMAKE_INSTALL_LIBDIR})\n")
