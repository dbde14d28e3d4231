# vx_diva_markdown_sample(MARKDOWN OUTPUT): writes the first ```cpp block of
# the Markdown file MARKDOWN to OUTPUT, exactly as written there, so that a
# test builds and runs the very text a reader sees. CMake configures again
# when MARKDOWN changes; OUTPUT is rewritten only when the block did, so a
# new configure alone rebuilds nothing. A file with no such block is an error.
function(vx_diva_markdown_sample markdown output)
  file(READ ${markdown} text)
  string(FIND "${text}" "```cpp\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${markdown} has no C++ example")
  endif()
  math(EXPR start "${start} + 7")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} sample)
  set(old "")
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT old STREQUAL sample)
    file(WRITE ${output} "${sample}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
endfunction()
