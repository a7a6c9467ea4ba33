# Cross-compiles for macOS 11 and later with Zig's bundled clang, which carries the macOS system
# headers and the libSystem link stubs, so no Apple SDK is needed. One architecture per build
# folder: the universal program is the two slices glued together (scripts/build-macos).
#
# QUILLBOX_MACOS_ARCH is x86_64 or arm64 (default x86_64).
# QUILLBOX_ZIG_TOOLS names a folder with the wrappers zig-cc, zig-c++, zig-ar and zig-ranlib
# (scripts/build-macos writes one folder per architecture; each wrapper calls one Zig command
# with the target fixed).
# QUILLBOX_CROSS_DEPS names a prefix with libraries built for the target by this same toolchain.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT QUILLBOX_MACOS_ARCH)
  set(QUILLBOX_MACOS_ARCH x86_64)
endif()
if(NOT QUILLBOX_MACOS_ARCH MATCHES "^(x86_64|arm64)$")
  message(FATAL_ERROR "QUILLBOX_MACOS_ARCH must be x86_64 or arm64, not ${QUILLBOX_MACOS_ARCH}")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${QUILLBOX_MACOS_ARCH})
# The deployment target lives in the wrappers' -target; no SDK path to find or pass.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

# Zig's compiler driver cannot write a precompiled header (it takes no -x c++-header), so the
# test programs' shared header is compiled into each of them instead.
set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_MACOS_ARCH QUILLBOX_ZIG_TOOLS
     QUILLBOX_CROSS_DEPS)
if(NOT QUILLBOX_ZIG_TOOLS)
  message(FATAL_ERROR "QUILLBOX_ZIG_TOOLS must name the folder of the Zig wrappers")
endif()
set(CMAKE_C_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-cc)
set(CMAKE_CXX_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-c++)
set(CMAKE_AR ${QUILLBOX_ZIG_TOOLS}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${QUILLBOX_ZIG_TOOLS}/zig-ranlib CACHE FILEPATH "" FORCE)

# Nothing of the host may reach the program: headers, libraries and packages come only from the
# prefix (Zig finds the system's own by itself); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH ${QUILLBOX_CROSS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
