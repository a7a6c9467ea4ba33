# Cross-compiles the Linux program for aarch64 with the Zig clang of the macOS build, against
# Zig's bundled musl, into one static program that runs under qemu-user with no sysroot
# (scripts/test-arm64). It is the arm64 code generation of the very sources the Mac's arm64
# slice compiles, run where a Mac is not at hand.
#
# QUILLBOX_ZIG_TOOLS names a folder with the wrappers zig-cc, zig-c++, zig-ar and zig-ranlib
# for the target aarch64-linux-musl (scripts/build-arm64-linux writes them).
# QUILLBOX_CROSS_DEPS names a prefix with libraries built for the target by this same toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_ZIG_TOOLS QUILLBOX_CROSS_DEPS)
if(NOT QUILLBOX_ZIG_TOOLS)
  message(FATAL_ERROR "QUILLBOX_ZIG_TOOLS must name the folder of the Zig wrappers")
endif()
set(CMAKE_C_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-cc)
set(CMAKE_CXX_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-c++)
set(CMAKE_AR ${QUILLBOX_ZIG_TOOLS}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${QUILLBOX_ZIG_TOOLS}/zig-ranlib CACHE FILEPATH "" FORCE)

# Nothing of the host may reach the program: headers, libraries and packages come only from the
# prefix (Zig brings the C and C++ libraries); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH ${QUILLBOX_CROSS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: musl, libc++ and the libraries linked in, so the emulator needs no target system.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLBOX_QEMU_AARCH64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(QUILLBOX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLBOX_QEMU_AARCH64})
endif()
