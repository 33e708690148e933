# Fails unless the DLL exports CreateInstance alone, by that undecorated name, and imports from
# nothing but the Windows loader (KERNEL32.dll) and the C runtime (msvcrt.dll): libgcc and
# libstdc++ are linked in, so a host needs no other DLL next to it. With PROGRAM on, the file
# is an executable, which must import the same and export nothing. With MAX_BYTES, the file
# must be at most that large.
#
#   cmake -DOBJDUMP=... -DMODULE=ripple.dll [-DMAX_BYTES=65536] -P check_dll_tables.cmake
#   cmake -DOBJDUMP=... -DMODULE=filterhost.exe -DPROGRAM=ON -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()

set(failed FALSE)

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${headers}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(TOUPPER "${name}" name)
  list(APPEND imports "${name}")
endforeach()
list(SORT imports)
if(PROGRAM)
  # filterhost.exe also reaches the Windows Imaging Component, through COM (ole32.dll): both
  # are part of every Windows.
  set(allowed KERNEL32.DLL MSVCRT.DLL OLE32.DLL WINDOWSCODECS.DLL)
  set(others ${imports})
  list(REMOVE_ITEM others ${allowed})
  if(others OR NOT "KERNEL32.DLL" IN_LIST imports)
    message(SEND_ERROR "imports: expected KERNEL32.dll, msvcrt.dll and the system's COM and "
                       "imaging DLLs only, found: ${imports}")
    set(failed TRUE)
  endif()
elseif(NOT imports STREQUAL "KERNEL32.DLL;MSVCRT.DLL")
  message(SEND_ERROR "imports: expected KERNEL32.dll and msvcrt.dll, found: ${imports}")
  set(failed TRUE)
endif()

# Every exported address, named or by ordinal only, and the names.
set(names "")
if(PROGRAM)
  # objdump prints this heading before an export table's contents, and only when there is one.
  if(headers MATCHES "There is an export table")
    message(SEND_ERROR "exports: expected none from a program")
    set(failed TRUE)
  endif()
else()
  if(NOT headers MATCHES "Number in:[ \t\n]*Export Address Table[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "no export table in ${MODULE}:\n${headers}")
  endif()
  set(address_count "${CMAKE_MATCH_1}")
  if(headers MATCHES "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]*\n)*)")
    # Straight to a list: list items must not hold the brackets of "[   0] Name".
    string(REGEX REPLACE "[ \t]+\\[ *[0-9]+\\] ([^\n]*)\n" "\\1;" names "${CMAKE_MATCH_1}")
    string(REGEX REPLACE ";$" "" names "${names}")
  endif()
  if(NOT address_count EQUAL 1 OR NOT names STREQUAL "CreateInstance")
    message(SEND_ERROR "exports: expected CreateInstance alone, found 0x${address_count} "
                       "address(es), names: ${names}")
    set(failed TRUE)
  endif()
endif()

if(MAX_BYTES)
  file(SIZE "${MODULE}" bytes)
  if(bytes GREATER MAX_BYTES)
    message(SEND_ERROR "size: ${bytes} bytes, more than ${MAX_BYTES}")
    set(failed TRUE)
  endif()
endif()

if(failed)
  message(FATAL_ERROR "${MODULE} has the wrong tables")
endif()
if(PROGRAM)
  set(names "none")
endif()
message(STATUS "exports: ${names}; imports: ${imports}")
