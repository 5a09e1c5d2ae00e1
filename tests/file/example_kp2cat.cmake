# Runs the kp2cat example: compresses two files into one file of two
# concatenated streams, then decompresses that file and compares.
# Variables: KP2CAT, WORK_DIR.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPEAT "first file of the example, " 5000 a)
string(REPEAT "and the second one. " 300 b)
file(WRITE ${WORK_DIR}/a.txt "${a}")
file(WRITE ${WORK_DIR}/b.txt "${b}")
file(WRITE ${WORK_DIR}/empty.txt "")
execute_process(COMMAND ${KP2CAT} -z ${WORK_DIR}/ab.kp2 ${WORK_DIR}/a.txt ${WORK_DIR}/empty.txt
                        ${WORK_DIR}/b.txt
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kp2cat -z failed: ${rc}")
endif()
execute_process(COMMAND ${KP2CAT} ${WORK_DIR}/ab.kp2 OUTPUT_FILE ${WORK_DIR}/ab.out
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kp2cat failed: ${rc}\n${err}")
endif()
if(NOT err MATCHES "3 streams")
  message(FATAL_ERROR "expected 3 streams: ${err}")
endif()
file(READ ${WORK_DIR}/ab.out got)
if(NOT got STREQUAL "${a}${b}")
  message(FATAL_ERROR "kp2cat output differs from the inputs")
endif()
# Trailing garbage after the streams is reported as an error.
file(APPEND ${WORK_DIR}/ab.kp2 "garbage")
execute_process(COMMAND ${KP2CAT} ${WORK_DIR}/ab.kp2 OUTPUT_QUIET ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT err MATCHES "stream 4: error -5")
  message(FATAL_ERROR "trailing garbage not reported: ${rc} ${err}")
endif()
message(STATUS "kp2cat example: ok")
