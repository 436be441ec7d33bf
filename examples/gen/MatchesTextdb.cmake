# Runs the host on IN and checks its stored file byte for byte against what textdb writes from it:
# `textdb sort -t VALVE -k Tag` (the host's order is textdb's) and `textdb fmt` (the host writes
# the canonical form).
#   cmake -DHOST=... -DTEXTDB=... -DSCHEMA=... -DIN=... -DWORK=<scratch directory> -P MatchesTextdb.cmake
# EMULATOR, when given, runs the host, and TEXTDB_EMULATOR textdb (their words separated by |).
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
string(REPLACE "|" ";" TEXTDB_EMULATOR "${TEXTDB_EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: exit status ${status}")
  endif()
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ ${a} text_a)
    file(READ ${b} text_b)
    message(FATAL_ERROR "${a} and ${b} differ:\n--- ${a}\n${text_a}--- ${b}\n${text_b}")
  endif()
endfunction()

run(${EMULATOR} ${HOST} ${IN} ${WORK}/stored.txt)
run(${TEXTDB_EMULATOR} ${TEXTDB} sort -s ${SCHEMA} -t VALVE -k Tag ${WORK}/stored.txt -o ${WORK}/sorted.txt)
same(${WORK}/stored.txt ${WORK}/sorted.txt)
run(${TEXTDB_EMULATOR} ${TEXTDB} fmt -s ${SCHEMA} ${WORK}/stored.txt -o ${WORK}/formatted.txt)
same(${WORK}/stored.txt ${WORK}/formatted.txt)
