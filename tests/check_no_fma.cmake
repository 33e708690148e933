# 64-bit ARM: fails if the module contains a fused multiply-add or multiply-subtract, scalar or
# vector. The warp's pixels depend on every product being rounded before it is added; a fused
# instruction anywhere in the module would be the compiler contracting the reference's order.
#
#   cmake -DOBJDUMP=... -DMODULE=ripple.so -P check_no_fma.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
  OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${MODULE}")
endif()
if(NOT code MATCHES "\tfsqrt\t")
  message(FATAL_ERROR "no fsqrt in ${MODULE}: not the module's code, cannot check it")
endif()
string(REGEX MATCHALL "[0-9a-f]+:\tf(n?m(add|sub)|m(la|ls))\t[^\n]*" found "${code}")
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "fused multiply-add in ${MODULE}:\n  ${found}")
endif()
message(STATUS "no fused multiply-add in ${MODULE}")
