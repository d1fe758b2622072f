# SPDX-License-Identifier: MIT
# The tools read files from anywhere, so they are built as Debian builds its packages:
# stack protector, stack clash protection, control-flow protection, fortified libc
# calls, read-only relocations bound at start and position-independent executables.
# Each compile flag is taken only where the compiler accepts it (-fcf-protection is
# x86's alone), so every preset and cross build keeps building.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(TP_HARDENING "Build the tools with the hardening flags Debian builds its packages with" ON)
if(NOT TP_HARDENING)
  return()
endif()

if(WIN32)
  # ASLR (with addresses past 4 GiB) and DEP: what the loader checks in the header.
  add_link_options(-Wl,--dynamicbase,--nxcompat,--high-entropy-va)
  return()
endif()

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TP_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)
add_link_options(-Wl,-z,relro,-z,now)

# Fortified calls need optimisation, and level 3 a compiler with
# __builtin_dynamic_object_size (g++ 12, clang 9) and glibc 2.34: the C library says which
# level it took. A sanitizer checks those calls itself, and misses those fortified, so a
# sanitizer build goes without; so does a build whose flags already choose a level.
function(tp_fortify_level out)
  set(${out} 0 PARENT_SCOPE)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=|_FORTIFY_SOURCE")
    return()
  endif()
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=${level}")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
      #include <cstring>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL != ${level}
      #error the C library did not take this level
      #endif
      int main() { return 0; }" TP_FORTIFY_SOURCE_${level})
    if(TP_FORTIFY_SOURCE_${level})
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
tp_fortify_level(fortify_level)
if(fortify_level)
  message(STATUS "Fortified libc calls: _FORTIFY_SOURCE=${fortify_level} in optimised builds")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=${fortify_level}>)
endif()
