# What every library of the project shares, static or shared (BUILD_SHARED_LIBS).
#
# Only what a header marks for export (ORVANE_EXPORT, ORVANE_TESTING_EXPORT) leaves a shared
# library; inline functions and template instances stay in each user's own code. The SONAME
# carries the major version, the one the package's version file answers compatibility by.
set(ORVANE_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

#
# orvane_library_properties(<target> [EXPORT_ALL]): EXPORT_ALL leaves every function defined out
# of line visible, for the Qt-based runner libraries, all of whose headers are installed and
# whose classes (moc's code included) are the interface; their inline functions stay hidden.
function(orvane_library_properties ATarget)
  set(visibility hidden)
  if(ARGV1 STREQUAL "EXPORT_ALL")
    set(visibility default)
  endif()
  set_target_properties(${ATarget} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET ${visibility}
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# orvane_export_header(<target> <base name> <file name>): <BASE>_EXPORT in a generated header
# that is installed flat beside the target's own headers.
function(orvane_export_header ATarget ABaseName AFileName)
  generate_export_header(${ATarget} BASE_NAME ${ABaseName}
    EXPORT_FILE_NAME ${ORVANE_GENERATED_INCLUDE_DIR}/${AFileName})
  target_include_directories(${ATarget} PUBLIC $<BUILD_INTERFACE:${ORVANE_GENERATED_INCLUDE_DIR}>)
  target_sources(${ATarget} PUBLIC FILE_SET HEADERS BASE_DIRS ${ORVANE_GENERATED_INCLUDE_DIR} FILES
    ${ORVANE_GENERATED_INCLUDE_DIR}/${AFileName})
endfunction()

# orvane_flat_headers(<target> <folder>): every header under <folder>, its subfolders' included,
# as public header sets of <target> that install flat into include/orvane (one set per folder,
# since the sets' base folders must not nest). A header added anywhere there is installed,
# documented and on the include path without an edit; one named *.internal.hpp is the folder's
# own and stays out.
function(orvane_flat_headers ATarget AFolder)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${AFolder}/*.hpp)
  list(FILTER headers EXCLUDE REGEX "\\.internal\\.hpp$")
  set(folders "")
  foreach(header IN LISTS headers)
    get_filename_component(folder ${header} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB folder_headers CONFIGURE_DEPENDS ${folder}/*.hpp)
    list(FILTER folder_headers EXCLUDE REGEX "\\.internal\\.hpp$")
    if(folder STREQUAL AFolder)
      set(set HEADERS)
    else()
      file(RELATIVE_PATH relative ${AFolder} ${folder})
      string(MAKE_C_IDENTIFIER "headers_${relative}" set)
      string(TOLOWER ${set} set)
    endif()
    target_sources(${ATarget} PUBLIC FILE_SET ${set} TYPE HEADERS BASE_DIRS ${folder} FILES ${folder_headers})
  endforeach()
endfunction()
