# Common part of the cross toolchains: the clang that PyPI's ziglang package ships, with
# its own libc++ (linked into the module statically) and its own C library headers and
# stubs for the target, so a Linux build can name an old glibc as its baseline.
#
# The including file sets CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and TESSARO_ZIG_TARGET.
# The zig binary is found through the TESSARO_ZIG environment variable, else as `zig` on
# PATH, else in the ziglang package of the python3 on PATH.
# The target's Python headers are given with -DPython_INCLUDE_DIR=... (cross builds cannot
# ask the interpreter for them).

if(NOT TESSARO_ZIG)
  if(DEFINED ENV{TESSARO_ZIG})
    set(_tessaro_zig "$ENV{TESSARO_ZIG}")
  else()
    find_program(_tessaro_zig zig)
    if(NOT _tessaro_zig)
      execute_process(
        COMMAND python3 -c "import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), 'zig'))"
        OUTPUT_VARIABLE _tessaro_zig OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tessaro_found)
      if(NOT _tessaro_found EQUAL 0)
        message(FATAL_ERROR "no zig found: set TESSARO_ZIG or pip install ziglang")
      endif()
    endif()
  endif()
  # Kept for reconfiguring, which may run without the environment of the first run.
  set(TESSARO_ZIG "${_tessaro_zig}" CACHE FILEPATH "the zig binary of the cross toolchain")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARO_ZIG)

set(CMAKE_CXX_COMPILER "${TESSARO_ZIG}" c++)
set(CMAKE_CXX_COMPILER_TARGET "${TESSARO_ZIG_TARGET}")
set(CMAKE_AR "${TESSARO_ZIG}" CACHE FILEPATH "" FORCE)
set(CMAKE_CXX_COMPILER_AR "${TESSARO_ZIG}")

# Look for the target's libraries and headers only where the build is told, never on
# the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
