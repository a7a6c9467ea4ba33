# Cross-compiles for macOS 11 and later with Zig's bundled clang, which carries the macOS system
# headers and the libSystem link stubs, so no Apple SDK is needed. One architecture per build
# folder: the universal program is the two slices glued together (scripts/build-macos).
#
# QUILLBOX_MACOS_ARCH is x86_64 or arm64 (default x86_64).
# QUILLBOX_ZIG_TOOLS names the folder of the Zig wrappers (scripts/build-macos writes one folder
# per architecture); the rest as in zig-wrappers.cmake.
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

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_MACOS_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)
