# Cross-builds for the board's CPU (aarch64 Linux) with Debian's cross compiler
# (g++-aarch64-linux-gnu), and runs what the build and ctest execute under
# qemu-user (qemu-aarch64).
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Libraries come from one of:
#   - Debian multiarch on the host (dpkg --add-architecture arm64, then the
#     :arm64 -dev packages): the default, used by the emulated build;
#   - a copy of the board's root file system or SDK, given as CMAKE_SYSROOT
#     (searched as the root of every path) or CMAKE_PREFIX_PATH (a prefix
#     holding include/ and lib/), or both.
# A root path the user gives in CMAKE_FIND_ROOT_PATH is kept; this file only
# adds to it.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RKBENCH_CROSS_TRIPLE aarch64-linux-gnu)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${RKBENCH_CROSS_TRIPLE}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${RKBENCH_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${RKBENCH_CROSS_TRIPLE})

# Programs (compilers, code generators) are the host's; headers, libraries
# and packages only ever the target's. The roots are the sysroot when there
# is one, the cross compiler's own folder, and the host's root for the
# multiarch folders (/usr/lib/aarch64-linux-gnu, /usr/include), whose
# architecture CMAKE_LIBRARY_ARCHITECTURE selects.
if(CMAKE_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RKBENCH_CROSS_TRIPLE} /)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the target's .pc files only, never the host's, or the
# emulated build links x86-64 libraries.
set(_rkbench_pc_root "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${_rkbench_pc_root}/usr/lib/${RKBENCH_CROSS_TRIPLE}/pkgconfig:${_rkbench_pc_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
endif()
find_program(RKBENCH_CROSS_PKG_CONFIG ${RKBENCH_CROSS_TRIPLE}-pkg-config)
if(RKBENCH_CROSS_PKG_CONFIG)
  set(PKG_CONFIG_EXECUTABLE ${RKBENCH_CROSS_PKG_CONFIG} CACHE FILEPATH "pkg-config for the target")
endif()

# ctest, gtest discovery and the build's own generated files run target
# programs through qemu-user, whose library root is the sysroot or, without
# one, the host's root with its arm64 multiarch libraries.
find_program(RKBENCH_QEMU_AARCH64 qemu-aarch64)
if(RKBENCH_QEMU_AARCH64)
  if(CMAKE_SYSROOT)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RKBENCH_QEMU_AARCH64} -L ${CMAKE_SYSROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RKBENCH_QEMU_AARCH64} -L /)
  endif()
endif()
