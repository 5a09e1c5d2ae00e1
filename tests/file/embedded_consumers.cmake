# Builds a project that embeds kp2, once with add_subdirectory and once with
# FetchContent from the local source tree (fully disconnected, so offline),
# and runs its program against kp2::kp2. The parent gets none of kp2's tests
# and its own sources none of kp2's warning flags.
#
# Variables: KP2_SOURCE (the kp2 source tree), SOURCE_DIR (this directory),
# WORK_DIR, C_COMPILER, CXX_COMPILER, GENERATOR, MAKE_PROGRAM.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The compile command of the first entry of compile_commands.json whose file
# ends in `suffix`.
function(compile_command_of build suffix out)
  file(READ ${build}/compile_commands.json db)
  string(JSON n LENGTH "${db}")
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${db}" ${i} file)
    if(file MATCHES "${suffix}$")
      string(JSON cmd GET "${db}" ${i} command)
      set(${out} "${cmd}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${suffix} is not in ${build}/compile_commands.json")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(gen_args)
if(GENERATOR)
  list(APPEND gen_args -G ${GENERATOR})
endif()
if(MAKE_PROGRAM)
  list(APPEND gen_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

foreach(how subdirectory fetchcontent)
  set(build ${WORK_DIR}/${how})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/embedded -B ${build} ${gen_args}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      -DFETCHCONTENT_FULLY_DISCONNECTED=ON
      -DKP2_HOW=${how} -DKP2_SOURCE=${KP2_SOURCE}
      -DCONSUMER_SOURCE=${SOURCE_DIR}/consumer/consumer.c)

  run(${CMAKE_CTEST_COMMAND} --test-dir ${build} -N)
  if(NOT RUN_OUTPUT MATCHES "Total Tests: 0")
    message(FATAL_ERROR "${how}: kp2's tests were added to the parent:\n${RUN_OUTPUT}")
  endif()

  # kp2's sources get its warnings, the parent's sources do not.
  compile_command_of(${build} "/consumer/consumer.c" consumer_cmd)
  if(consumer_cmd MATCHES "-Wall|-Wextra")
    message(FATAL_ERROR "${how}: kp2's warnings reach the parent's sources: ${consumer_cmd}")
  endif()
  compile_command_of(${build} "/lib/api/frame.cpp" lib_cmd)
  if(NOT lib_cmd MATCHES "-Wall" OR NOT lib_cmd MATCHES "-Wextra")
    message(FATAL_ERROR "${how}: kp2's own sources lost their warnings: ${lib_cmd}")
  endif()
  # Only the public header's directory reaches the parent.
  if(consumer_cmd MATCHES "/lib( |$)")
    message(FATAL_ERROR "${how}: the private header directory reaches the parent: ${consumer_cmd}")
  endif()

  run(${CMAKE_COMMAND} --build ${build} --target consumer_embedded)
  run(${build}/consumer_embedded ${WORK_DIR}/${how}.kp2)
  message(STATUS "${how} consumer: ${RUN_OUTPUT}")
endforeach()
message(STATUS "embedded consumers: all checks passed")
