include(CMakePackageConfigHelpers)

# One export set per component of the package: the library, always; "testing", the xUnit layer
# without Qt; "runner", the XML report, the window and the ready main routine, on Qt 6. The
# package's config file loads a component's set only when it is asked for, so a user of the
# library alone never needs Qt.
#
# Headers are installed flat under include/orvane, so that the same #include lines work
# for a user of the install tree and for one of the source tree.
set(orvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)

install(TARGETS orvane EXPORT orvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${orvane_cmake_dir})

set(orvane_components "")
if(TARGET orvane_testing)
  list(APPEND orvane_components testing)
  install(TARGETS orvane_testing EXPORT orvaneTestingTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
  install(EXPORT orvaneTestingTargets NAMESPACE orvane:: DESTINATION ${orvane_cmake_dir})
endif()
if(TARGET orvane_runner)
  list(APPEND orvane_components runner)
  install(TARGETS orvane_testing_xml orvane_runner_history orvane_runner orvane_runner_main
    EXPORT orvaneRunnerTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
  install(EXPORT orvaneRunnerTargets NAMESPACE orvane:: DESTINATION ${orvane_cmake_dir})
  install(TARGETS orvane-runner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # orvane_discover_tests, which the config file loads with the runner component, and the
  # strict JUnit schema the XML report is valid under.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvaneDiscoverTests.cmake
                ${CMAKE_CURRENT_LIST_DIR}/orvaneDiscoverTestsScript.cmake
                ${CMAKE_CURRENT_LIST_DIR}/orvaneBracketArgument.cmake
          DESTINATION ${orvane_cmake_dir})
  install(FILES ${PROJECT_SOURCE_DIR}/testing/junit.xsd DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane)
endif()

# The Qt modules the runner component links, found again by the config file for its user.
set(orvane_runner_qt_components Core Gui Widgets)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake
  INSTALL_DESTINATION ${orvane_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  DESTINATION ${orvane_cmake_dir})
