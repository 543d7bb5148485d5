# Cross-compiles for another Linux processor with Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-s390x-linux-gnu) and runs what it builds, the tests included, under
# qemu's user-mode emulator (qemu-user-static). The preset names the processor:
#   -DCROSS_PROCESSOR=aarch64   or   -DCROSS_PROCESSOR=s390x

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
# The test compilations that CMake makes read this file again, and need the processor too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_PROCESSOR)

set(cross_triple ${CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds the target's loader and shared libraries under -L; there is no binfmt
# registration, so every program of the target is started through it.
find_program(CROSS_EMULATOR NAMES qemu-${CROSS_PROCESSOR}-static qemu-${CROSS_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CROSS_EMULATOR};-L;/usr/${cross_triple}")
