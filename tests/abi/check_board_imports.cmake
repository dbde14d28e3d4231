cmake_policy(SET CMP0057 NEW)  # IN_LIST
# Fails unless every board operation MODULE imports is one of the 21 that
# board/dssdk.h declares (read from that header, so the two cannot drift).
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

execute_process(COMMAND nm -D --undefined-only ${MODULE}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "Diva[A-Za-z]+" imported "${table}")
list(REMOVE_DUPLICATES imported)
foreach(name IN LISTS imported)
  if(NOT name IN_LIST declared)
    message(FATAL_ERROR "the module imports ${name}, which is not a declared board operation")
  endif()
endforeach()
list(LENGTH imported used)
message(STATUS "the module imports ${used} of the 21 board operations and nothing else of the board")
