# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit IBM Z Linux, a big-endian host, with Debian's
# g++-s390x-linux-gnu. The programs are linked statically, so that QEMU's user mode runs
# them without a target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# What runs a built program on this host; try_run and ctest in this build use it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
