# SPDX-License-Identifier: MIT
# Cross-compiling omfpeek for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64), and running what was built under wine:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-windows -j
#   ctest --test-dir build-windows
#
# The built programs run under wine on the build machine, in a wine prefix
# inside the build folder (see CMakeLists.txt).
#
# The tests need GoogleTest built with the same compiler: its sources are
# taken from OMFPEEK_GTEST_SOURCE (Debian's googletest package puts them in
# /usr/src/googletest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMFPEEK_MINGW_TRIPLE x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest and the tests' process runner use
# std::thread and std::mutex.
find_program(CMAKE_CXX_COMPILER NAMES ${OMFPEEK_MINGW_TRIPLE}-g++-posix ${OMFPEEK_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${OMFPEEK_MINGW_TRIPLE}-gcc-posix ${OMFPEEK_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${OMFPEEK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OMFPEEK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OMFPEEK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the tests")
