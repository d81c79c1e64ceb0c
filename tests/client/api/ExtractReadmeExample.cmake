# Writes a page's first C code block, the client library's minimal program,
# to OUTPUT, so that the program tested is the one readers copy.
# Usage: cmake -DPAGE=<docs/client-library.md> -DOUTPUT=<file.c> -P ExtractReadmeExample.cmake
file(READ "${PAGE}" text)
string(FIND "${text}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no C code block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} program)
file(WRITE "${OUTPUT}" "${program}")
