# cmake -DORV_SOURCE_DIR=<tree> -DORV_WORK_DIR=<scratch> -DORV_CXX=<compiler> -P X87Refused.cmake
# Configuring the project with a compiler that computes doubles on the x87 unit (the given one
# with -mfpmath=387 last, which no flag of the build can undo) stops with a message saying why.
file(REMOVE_RECURSE ${ORV_WORK_DIR})
file(MAKE_DIRECTORY ${ORV_WORK_DIR})
set(cxx ${ORV_WORK_DIR}/cxx-x87)
file(WRITE ${cxx} "#!/bin/sh\nexec \"${ORV_CXX}\" \"$@\" -mfpmath=387\n")
file(CHMOD ${cxx} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${ORV_SOURCE_DIR} -B ${ORV_WORK_DIR}/build -DCMAKE_CXX_COMPILER=${cxx}
    -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_TOOLS=OFF -DORVTEXTDB_BUILD_EXAMPLES=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${ORV_WORK_DIR})
if(rc EQUAL 0)
  message(FATAL_ERROR "the project configured with doubles on the x87 unit:\n${out}")
endif()
if(NOT err MATCHES "computes doubles in a wider format")
  message(FATAL_ERROR "configuring failed, but not for the x87 unit:\n${err}")
endif()
