# Cross-compiles for macOS x86-64 (11 and later) with Zig's bundled clang, which carries the
# macOS system headers and the libSystem link stubs, so no Apple SDK is needed.
#
# QUILLBOX_ZIG_TOOLS names a folder with the wrappers zig-cc, zig-c++, zig-ar and zig-ranlib
# (scripts/build-macos writes them; each calls one Zig command with the target fixed).
# QUILLBOX_CROSS_DEPS names a prefix with libraries built for the target by this same toolchain.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The deployment target lives in the wrappers' -target; no SDK path to find or pass.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_ZIG_TOOLS QUILLBOX_CROSS_DEPS)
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
