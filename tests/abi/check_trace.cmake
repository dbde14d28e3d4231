# Runs PROGRAM, an application that knows nothing of the trace, with
# VX_DIVA_TRACE set, the way a user would:
# - naming a fresh file: the module writes its trace there, a header line
#   first, then the start and the end of the board;
# - the same file again: the second run is appended under a header of its own;
# - a file in a folder that does not exist: the program still works, and the
#   module says on stderr, in one line, which file it could not open.
function(run_program err_var)
  execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed: ${status}\n${errors}")
  endif()
  set(${err_var} "${errors}" PARENT_SCOPE)
endfunction()

set(header_pattern "# vx_diva trace version=[0-9.]+ pid=[0-9]+ started=[0-9T:.-]+Z audio=on\n")

file(REMOVE "${TRACE}")
set(ENV{VX_DIVA_TRACE} "${TRACE}")
run_program(errors)
if(NOT EXISTS "${TRACE}")
  message(FATAL_ERROR "no trace written to ${TRACE}")
endif()
file(READ "${TRACE}" text)
foreach(expected "^${header_pattern}[0-9.]+ t1 DivaInitialize\\(\\) -> 0\n" "DivaRegister\\(app=0x"
                 "DivaListen\\(app=0x" "DivaUnregister\\(app=0x" "DivaTerminate\\(\\) -> 0\n$")
  if(NOT text MATCHES "${expected}")
    message(FATAL_ERROR "trace lacks ${expected}:\n${text}")
  endif()
endforeach()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "the module wrote to stderr with the trace working:\n${errors}")
endif()
message(STATUS "trace:\n${text}")

run_program(errors)
file(STRINGS "${TRACE}" headers REGEX "^# vx_diva trace ")
list(LENGTH headers runs)
file(STRINGS "${TRACE}" initializations REGEX " DivaInitialize\\(\\)")
list(LENGTH initializations starts)
if(NOT runs EQUAL 2 OR NOT starts EQUAL 2)
  message(FATAL_ERROR "two runs gave ${runs} header lines and ${starts} starts")
endif()

get_filename_component(folder "${TRACE}" DIRECTORY)
set(missing "${folder}/no_such_folder/trace.txt")
file(REMOVE_RECURSE "${folder}/no_such_folder")
set(ENV{VX_DIVA_TRACE} "${missing}")
run_program(errors)
if(NOT errors MATCHES "^vx_diva: [^\n]*${missing}[^\n]*: [^\n]+\n$")
  message(FATAL_ERROR "for a trace file that cannot be opened, stderr says:\n${errors}")
endif()
message(STATUS "for a file that cannot be opened: ${errors}")
