# Fails unless MODULE's dynamic symbol table defines exactly the three entry
# points.
execute_process(COMMAND nm -D --defined-only ${MODULE}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected vx_telephonic_engine_create vx_telephonic_engine_erase vx_telephonic_get_error_string)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports exactly: ${names}")
