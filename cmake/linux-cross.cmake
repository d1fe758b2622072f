# SPDX-License-Identifier: MIT
# What the Linux toolchain files share: Debian's cross compiler for TP_CROSS_TRIPLET, its
# libraries and headers only, and programs linked statically, so that QEMU's user mode
# (TP_CROSS_EMULATOR, which try_run and ctest in that build use too) runs them without a
# target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TP_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TP_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${TP_CROSS_EMULATOR})
