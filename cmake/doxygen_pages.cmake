include(${CMAKE_CURRENT_LIST_DIR}/markdown_lines.cmake)

# vx_diva_doxygen_page(MARKDOWN OUTPUT): writes a copy of the guide MARKDOWN
# for Doxygen to make a page of: every heading outside code blocks gets the
# label GitHub gives it as an anchor (lower case, punctuation dropped,
# spaces as hyphens), so that the links between the guides resolve in the
# reference as they do in the source tree: a link to a heading of another
# guide (file.md#anchor) becomes one to its label (Doxygen's labels are
# global), and since the guides are flat there, links up to the README and
# down into docs/ lose their folder. CMake configures again when MARKDOWN changes.
function(vx_diva_doxygen_page markdown output)
  vx_diva_markdown_lines(${markdown} lines)
  set(page "")
  set(in_code FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *```")
      if(in_code)
        set(in_code FALSE)
      else()
        set(in_code TRUE)
      endif()
    elseif(NOT in_code AND line MATCHES "^#+ +(.*)$")
      set(heading "${CMAKE_MATCH_1}")
      foreach(mark "<semicolon>" "<open>" "<close>" "<backslash>")
        string(REPLACE "${mark}" "" heading "${heading}")
      endforeach()
      string(TOLOWER "${heading}" heading)
      string(REGEX REPLACE "[^a-z0-9 _-]" "" heading "${heading}")
      string(REPLACE " " "-" anchor "${heading}")
      string(APPEND line " {#${anchor}}")
    elseif(NOT in_code)
      string(REPLACE "(../README.md" "(README.md" line "${line}")
      string(REPLACE "(docs/" "(" line "${line}")
      # Labels are global in Doxygen: a link to a heading of another page
      # is a link to its label.
      string(REGEX REPLACE "\\([A-Za-z_-]+\\.md#([a-z0-9_-]+)\\)" "(#\\1)" line "${line}")
    endif()
    string(APPEND page "${line}\n")
  endforeach()
  string(REPLACE "<semicolon>" ";" page "${page}")
  string(REPLACE "<open>" "[" page "${page}")
  string(REPLACE "<close>" "]" page "${page}")
  string(REPLACE "<backslash>" "\\" page "${page}")
  set(old "")
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT old STREQUAL page)
    file(WRITE ${output} "${page}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
endfunction()
