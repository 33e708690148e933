# The floating-point rules every target follows, the warnings of the project's own code, and
# the sanitizers. The warp's pixels depend on each double and float rounding, so the arithmetic
# is pinned: no contraction into fused multiply-adds, no fast-math, and SSE2 instead of x87 on
# 32-bit x86.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4 AND
     CMAKE_SYSTEM_PROCESSOR MATCHES "86")
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
elseif(MSVC)
  add_compile_options(/fp:precise)
endif()

# Warnings for this project's code only, never for GoogleTest built from source. Every target
# here includes the interface header, so filter_interface carries them in the build tree.
add_library(ripple_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(ripple_warnings INTERFACE -Wall -Wextra -Wpedantic)
elseif(MSVC)
  target_compile_options(ripple_warnings INTERFACE /W4)
endif()

# Objects that end up inside a module. Nothing may throw across its boundary and its code
# throws nothing, so it is built without exceptions: the module then needs no C++ runtime
# beyond the type information (see ripple/CMakeLists.txt).
function(ripple_module_code_settings target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-fno-exceptions>)
endfunction()

# AddressSanitizer and UndefinedBehaviorSanitizer over everything; any report fails the run.
if(RIPPLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the host's threads; a build of its own, as it cannot join ASan.
if(RIPPLE_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
if(RIPPLE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
