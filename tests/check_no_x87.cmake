# 32-bit Windows: fails if the warp's code does x87 arithmetic or calls a C runtime maths
# function, either of which can change a pixel from one runtime or control word to another.
# The warp is every function of namespace ripple and of RippleFilter in the DLL.
#
# x87 loads and stores stay allowed: 32-bit SSE2 has no 64-bit integer conversion, so the
# compiler converts the warp's 64-bit squares with fild and a rounding fstp, which is exact
# with one rounding, and float results of calls come back in st(0). The calls to sqrt stay too:
# the compiler computes the root with sqrtsd and calls sqrt only to set errno for a negative
# argument, which the warp never produces.
#
#   cmake -DOBJDUMP=... -DMODULE=ripple.dll -P check_no_x87.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -t ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t failed on ${MODULE}")
endif()
string(REGEX MATCHALL "\\(ty +20\\)[^\n]* (__ZN(6ripple|12RippleFilter)[^ \n]+)" lines "${symbols}")
set(functions "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* " "" name "${line}")
  list(APPEND functions "${name}")
endforeach()
foreach(required __ZN6ripple11ApplyScalarEiiPKhPh __ZN6ripple11ApplyRippleEiiPKhPh)
  if(NOT required IN_LIST functions)
    message(FATAL_ERROR "${required} not in the symbol table of ${MODULE}; cannot check it")
  endif()
endforeach()

set(x87_arithmetic
    "f(i?(add|sub|subr|mul|div|divr)[lpst]?|sqrt|rndint|sin|cos|sincos|ptan|patan|prem1?|scale|2xm1|yl2x|yl2xp1|xtract|chs|abs)")
set(runtime_maths
    "_(nearbyint|rint|lrint|llrint|round|lround|llround|floor|ceil|trunc|sin|cos|tan|exp|exp2|log|log2|pow|fmod|remainder|fma)[fl]?")
set(offences "")
foreach(function IN LISTS functions)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${function} ${MODULE}
    OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${MODULE}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+:\t(${x87_arithmetic}( [^\n]*)?|call +[0-9a-f]+ <${runtime_maths}>)\n"
         found "${code}")
  foreach(instruction IN LISTS found)
    string(APPEND offences "  ${function}: ${instruction}")
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "x87 arithmetic or C runtime maths in the warp:\n${offences}")
endif()
list(LENGTH functions count)
message(STATUS "no x87 arithmetic in ${count} functions: ${functions}")
