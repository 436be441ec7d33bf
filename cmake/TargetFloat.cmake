# orv_require_sse2_doubles(): doubles computed in 64 bits, each operation rounded once, for the
# target the compiler builds for. Asked of the compiler itself, since CMAKE_SYSTEM_PROCESSOR names
# the host when a 64-bit compiler is told -m32. On 32-bit x86 SSE2 arithmetic is asked for; a
# compiler that still evaluates doubles in a wider format is refused here, before anything is built.
include(CheckCXXSourceCompiles)

function(orv_require_sse2_doubles)
  # The results are cached per set of flags, so that a changed CMAKE_CXX_FLAGS is asked again.
  string(MD5 key "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS}")
  string(SUBSTRING ${key} 0 8 key)
  check_cxx_source_compiles([[
#if !defined(__i386__) && !defined(_M_IX86)
#error not 32-bit x86
#endif
int main() { return 0; }
]] ORV_TARGET_X86_32_${key})

  set(flags)
  if(ORV_TARGET_X86_32_${key} AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(flags -msse2 -mfpmath=sse)
  endif()

  list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
  check_cxx_source_compiles([[
#include <cfloat>
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error doubles are evaluated in a wider format
#endif
#if (defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)) || (defined(_M_IX86_FP) && _M_IX86_FP < 2)
#error doubles are computed on the x87 unit
#endif
int main() { return 0; }
]] ORV_DOUBLES_ROUNDED_ONCE_${key})
  if(NOT ORV_DOUBLES_ROUNDED_ONCE_${key})
    string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_REQUIRED_FLAGS}" all)
    message(FATAL_ERROR
      "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, flags '${all}') "
      "computes doubles in a wider format than 64 bits (FLT_EVAL_METHOD is not 0, or the x87 unit is used), "
      "so numbers read from text would be rounded twice and differ in their last bit. Build for a target with "
      "SSE2 (32-bit x86: a compiler that takes -msse2 -mfpmath=sse) or a 64-bit one.")
  endif()
  if(flags)
    message(STATUS "32-bit x86 target: doubles in SSE2 registers (${CMAKE_REQUIRED_FLAGS})")
    add_compile_options(${flags})
  endif()
endfunction()
