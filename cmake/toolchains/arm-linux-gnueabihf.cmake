# 32-bit ARM (Debian's arm-linux-gnueabihf cross compiler), run under qemu-arm with the cross sysroot.
#
# As on the board: char is unsigned, pointers and long are 4 bytes, code is ARM (not Thumb). The
# compiler is kept from emitting unaligned accesses of its own (-mno-unaligned-access), and every
# misaligned typed access traps (-fsanitize=alignment), because the board's core does not load a
# misaligned word as this CPU does. (In Thumb code the alignment check would also take a function's
# odd address for a misaligned one.) -Wno-psabi: GCC's notes that an ABI of GCC 6 passed some records
# differently are about mixing objects of both compilers, which this build never does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CE_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)

set(CMAKE_C_FLAGS_INIT "-marm -mno-unaligned-access -fsanitize=alignment -fno-sanitize-recover=alignment -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fsanitize=alignment")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fsanitize=alignment")

# Libraries and headers only from the target's sysroot; programs (windres) from the host.
set(CMAKE_FIND_ROOT_PATH ${CE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and the test discovery run the target's programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${CE_ARM_SYSROOT})
