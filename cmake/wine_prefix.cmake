# The Wine prefix fixture's two steps, run by ctest with WINEPREFIX set:
#   cmake -DSTEP=start|stop -DWINE=... -DWINESERVER=... -DSHELL=<cmd.exe of the width> -P ...
# The server and the services wineboot starts get their output away from ctest's: a service
# that held a test's output open would stall ctest.

set(log "$ENV{WINEPREFIX}.log")

if(STEP STREQUAL "stop")
  execute_process(COMMAND ${WINESERVER} -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${WINESERVER} -w INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  return()
endif()

file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
file(REMOVE "${log}")
foreach(command IN ITEMS "${WINESERVER};-p" "${WINE};wineboot;--init" "${WINE};${SHELL};/c;exit")
  execute_process(COMMAND ${command} INPUT_FILE /dev/null OUTPUT_FILE "${log}.step"
                  ERROR_FILE "${log}.step" RESULT_VARIABLE status)
  file(READ "${log}.step" output)
  file(APPEND "${log}" "${output}")
  file(REMOVE "${log}.step")
  # A server already running for the prefix (a run stopped before its cleanup) serves as well.
  if(NOT status EQUAL 0 AND NOT command MATCHES "^${WINESERVER};")
    message("${output}")
    list(JOIN command " " shown)
    message(FATAL_ERROR "Wine cannot start a prefix here (${shown}: ${status}); the Windows "
      "tests need wine and wine64, and the 32-bit ones wine32:i386 too")
  endif()
endforeach()
