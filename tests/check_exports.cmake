# Fails unless the module's dynamic symbol table defines CreateInstance alone.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE "[^\n]* [A-Za-z] " "" names "${symbols}")
string(STRIP "${names}" names)
if(NOT names STREQUAL "CreateInstance")
  message(FATAL_ERROR "expected CreateInstance alone, the module defines:\n${symbols}")
endif()
message(STATUS "exports: ${names}")
