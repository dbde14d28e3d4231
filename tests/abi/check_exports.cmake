# Fails unless MODULE's dynamic symbol table defines exactly the three entry
# points. With OBJDUMP set (the Windows build: a mingw-w64 objdump), MODULE is
# a DLL and its export table is read from `objdump -p` instead of `nm -D`.
# With HEADER set (board/dssdk.h), it also fails unless every board operation
# the module imports is one of the 21 that the header declares.
cmake_policy(SET CMP0057 NEW)  # IN_LIST

# The lines of `nm -D <flags>` on MODULE.
function(nm_lines flags out)
  execute_process(COMMAND nm -D ${flags} ${MODULE}
                  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${MODULE}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${table}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(names "")
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
                  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
  endif()
  # The names follow "[Ordinal/Name Pointer] Table", one a line as
  # "\t[   0] name", up to the next line of another form.
  string(REGEX MATCHALL "[^\n]+" lines "${table}")
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_table TRUE)
    elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_table)
      set(in_table FALSE)
    endif()
  endforeach()
else()
  nm_lines(--defined-only lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
endif()
list(SORT names)
set(expected vx_telephonic_engine_create vx_telephonic_engine_erase vx_telephonic_get_error_string)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports exactly: ${names}")

if(NOT HEADER)
  return()
endif()
file(STRINGS ${HEADER} declarations REGEX "^DivaResult Diva[A-Za-z]+\\(")
set(declared "")
foreach(line IN LISTS declarations)
  string(REGEX MATCH "Diva[A-Za-z]+\\(" name "${line}")
  string(REPLACE "(" "" name "${name}")
  list(APPEND declared "${name}")
endforeach()
list(LENGTH declared count)
if(NOT count EQUAL 21)
  message(FATAL_ERROR "expected 21 declared board operations, found ${count}: ${declared}")
endif()

nm_lines(--undefined-only lines)
string(REGEX MATCHALL "Diva[A-Za-z]+" imported "${lines}")
list(REMOVE_DUPLICATES imported)
foreach(name IN LISTS imported)
  if(NOT name IN_LIST declared)
    message(FATAL_ERROR "the module imports ${name}, which is not a declared board operation")
  endif()
endforeach()
list(LENGTH imported used)
message(STATUS "the module imports ${used} of the 21 board operations and nothing else of the board")
