# Cross-compiles the Linux program for x86-64 with the same Zig clang as the other Zig builds,
# against Zig's bundled musl, into one static program: it needs nothing of the system it runs on
# (a container image built from nothing, a bare virtual machine), and runs here natively.
#
# QUILLBOX_ZIG_TOOLS names the folder of the Zig wrappers for the target x86_64-linux-musl
# (scripts/build-static-linux writes them); the rest as in zig-wrappers.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)

# Static: musl, libc++ and the libraries linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
