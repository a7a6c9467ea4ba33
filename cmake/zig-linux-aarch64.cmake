# Cross-compiles the Linux program for aarch64 with the Zig clang of the macOS build, against
# Zig's bundled musl, into one static program that runs under qemu-user with no sysroot
# (scripts/test-arm64). It is the arm64 code generation of the very sources the Mac's arm64
# slice compiles, run where a Mac is not at hand.
#
# QUILLBOX_ZIG_TOOLS names the folder of the Zig wrappers for the target aarch64-linux-musl
# (scripts/build-arm64-linux writes them); the rest as in zig-wrappers.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)

# Static: musl, libc++ and the libraries linked in, so the emulator needs no target system.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLBOX_QEMU_AARCH64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(QUILLBOX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLBOX_QEMU_AARCH64})
endif()
