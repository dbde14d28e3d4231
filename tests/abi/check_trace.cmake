# Runs PROGRAM with VX_DIVA_TRACE naming a fresh file, then checks that the
# module wrote its trace there: the start and the end of the board.
file(REMOVE "${TRACE}")
set(ENV{VX_DIVA_TRACE} "${TRACE}")
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
if(NOT EXISTS "${TRACE}")
  message(FATAL_ERROR "no trace written to ${TRACE}")
endif()
file(READ "${TRACE}" text)
foreach(expected "t1 DivaInitialize\\(\\) -> 0" "DivaRegister\\(app=" "DivaListen\\(app="
                 "DivaUnregister\\(app=" "DivaTerminate\\(\\) -> 0")
  if(NOT text MATCHES "${expected}")
    message(FATAL_ERROR "trace lacks ${expected}:\n${text}")
  endif()
endforeach()
message(STATUS "trace:\n${text}")
