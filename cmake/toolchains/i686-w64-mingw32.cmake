# 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686): its Win32 headers, for compiling the
# board's code against real ones. Nothing built with it is linked or run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
