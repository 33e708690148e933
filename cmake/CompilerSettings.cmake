# Warnings and the floating-point rules every target follows. The warp's pixels depend on each
# double and float rounding, so the arithmetic is pinned: no contraction into fused
# multiply-adds, no fast-math, and SSE2 instead of x87 on 32-bit x86.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4 AND
     CMAKE_SYSTEM_PROCESSOR MATCHES "86")
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
elseif(MSVC)
  add_compile_options(/W4 /fp:precise)
endif()

# Objects that end up inside the module.
function(ripple_module_code_settings target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# AddressSanitizer and UndefinedBehaviorSanitizer over everything; any report fails the run.
option(RIPPLE_SANITIZE "Build with ASan and UBSan" OFF)
if(RIPPLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the host's threads; a build of its own, as it cannot join ASan.
option(RIPPLE_SANITIZE_THREAD "Build with TSan" OFF)
if(RIPPLE_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
