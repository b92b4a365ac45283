# The docs target: the API reference of every installed header, rendered by Doxygen into
# <build>/docs/html. Each header's opening contract is its file page's description. A warning
# fails the target, so that the reference never silently loses a page or a link.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: no doxygen (scripts/install-deps installs it)"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

# The folders whose headers are installed; new headers, also in new subfolders, are taken in.
set(orvane_docs_inputs ${PROJECT_SOURCE_DIR}/utils ${PROJECT_SOURCE_DIR}/containers
    ${PROJECT_SOURCE_DIR}/source ${ORVANE_GENERATED_INCLUDE_DIR}/orvane.version.hpp)
if(ORVANE_BUILD_RUNNER OR ORVANE_BUILD_GUI)
  list(APPEND orvane_docs_inputs ${PROJECT_SOURCE_DIR}/testing ${PROJECT_SOURCE_DIR}/runner)
endif()
list(JOIN orvane_docs_inputs " " ORVANE_DOCS_INPUT)
set(ORVANE_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${ORVANE_DOCS_OUTPUT}
  COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "API reference in ${ORVANE_DOCS_OUTPUT}/html"
  VERBATIM)
