# Installs the library from BUILD_DIR into a prefix under WORK_DIR, then configures, builds and
# runs two tiny consumer projects: one through find_package(orvane CONFIG) against that prefix,
# one through add_subdirectory of the source tree.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc}): ${ARGV}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Unspecified)

foreach(mode IN ITEMS package subdirectory)
  set(bin ${WORK_DIR}/${mode})
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${bin} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
      -DCONSUMER_MODE=${mode} -DORVANE_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_CXX_FLAGS=${CXX_FLAGS})
  run(${CMAKE_COMMAND} --build ${bin})
  run(${bin}/consumer)
endforeach()
