include(CMakePackageConfigHelpers)

# Headers are installed flat under include/orvane, so that the same #include lines work
# for a user of the install tree and for one of the source tree.
install(TARGETS orvane EXPORT orvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/orvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)
