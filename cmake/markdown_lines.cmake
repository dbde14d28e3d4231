# vx_diva_markdown_lines(MARKDOWN OUT): the lines of the Markdown file
# MARKDOWN as a CMake list in OUT. Backslashes, semicolons and square
# brackets, which CMake's lists treat specially, come as <backslash>,
# <semicolon>, <open> and <close>.
function(vx_diva_markdown_lines markdown out)
  file(READ ${markdown} text)
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
