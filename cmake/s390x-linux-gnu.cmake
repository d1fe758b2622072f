# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit IBM Z Linux, a big-endian host, with Debian's
# g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TP_CROSS_TRIPLET s390x-linux-gnu)
set(TP_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
