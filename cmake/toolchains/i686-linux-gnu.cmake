# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu): 4-byte pointers and long, as on the
# board. The programs run natively on an x86-64 kernel; they find the cross loader and libraries through
# the paths linked into them, so nothing needs to be installed under /lib32.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CE_I686_LIBS /usr/i686-linux-gnu/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${CE_I686_LIBS}/ld-linux.so.2 -Wl,-rpath,${CE_I686_LIBS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${CE_I686_LIBS}")

# Libraries and headers only from the cross tree; programs (windres) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
