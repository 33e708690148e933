# Fails unless the AVX2 object defines only its entry in the table of paths as global and no weak
# (shared, linker-chosen) symbol: code compiled for AVX2 must never stand in for code that runs
# on any CPU.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(avx2_object "")
foreach(object IN LISTS objects)
  if(object MATCHES "apply_avx2\\.cpp\\.o(bj)?$")
    set(avx2_object "${object}")
  endif()
endforeach()
if(NOT avx2_object)
  message(FATAL_ERROR "no apply_avx2 object among ${OBJECTS}")
endif()
execute_process(COMMAND ${NM} --defined-only -C ${avx2_object}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${avx2_object}")
endif()
string(REGEX MATCHALL "[^\n]* [WVuvw] [^\n]*" weak "${symbols}")
# The unwinder's pointer to the C++ personality routine is data, the same in every unit.
list(FILTER weak EXCLUDE REGEX " DW\\.ref\\.__gxx_personality_v0$")
# Type information (UBSan's function checks emit it for function types) is data, not code.
list(FILTER weak EXCLUDE REGEX " [Vv] typeinfo (name )?for ")
if(weak)
  message(FATAL_ERROR "the AVX2 object defines weak symbols:\n${weak}")
endif()
string(REGEX MATCHALL "[^\n]* [TDBR] [^\n]*" global "${symbols}")
list(LENGTH global count)
if(NOT count EQUAL 1 OR NOT global MATCHES "ripple::kAvx2Path")
  message(FATAL_ERROR "expected ripple::kAvx2Path alone, the AVX2 object defines:\n${global}")
endif()
message(STATUS "AVX2 object: ${global}")
