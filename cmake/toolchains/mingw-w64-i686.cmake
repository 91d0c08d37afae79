# Cross-compilation for 32-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686). The -win32 thread-model compilers are used: with them
# the statically linked C++ runtime needs nothing beyond KERNEL32.dll and
# msvcrt.dll, whereas the -posix ones pull in libwinpthread-1.dll.
set(CMAKE_SYSTEM_NAME Windows)
# i686 makes tovrel_strict_fp add -msse2 -mfpmath=sse.
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOVREL_MINGW_TRIPLE i686-w64-mingw32)
set(TOVREL_MINGW_THREADS win32 CACHE STRING "Thread model of the MinGW-w64 compilers (win32 or posix)")

find_program(CMAKE_C_COMPILER NAMES ${TOVREL_MINGW_TRIPLE}-gcc-${TOVREL_MINGW_THREADS} ${TOVREL_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TOVREL_MINGW_TRIPLE}-g++-${TOVREL_MINGW_THREADS} ${TOVREL_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TOVREL_MINGW_TRIPLE}-windres)
find_program(TOVREL_MINGW_OBJDUMP NAMES ${TOVREL_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test programs through wine; a prefix inside the build
# tree keeps the tests away from the user's own ~/.wine.
find_program(TOVREL_WINE NAMES wine)
if(TOVREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVREL_WINE})
endif()
