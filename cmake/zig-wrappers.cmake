# What the Zig toolchain files share: the Zig wrappers as the compilers, and a find root that
# holds only the prefix of libraries built for the target. Included by zig-macos.cmake and
# zig-linux-aarch64.cmake after they set the target system.
#
# QUILLBOX_ZIG_TOOLS names a folder with the wrappers zig-cc, zig-c++, zig-ar and zig-ranlib,
# each calling one Zig command with the target fixed.
# QUILLBOX_CROSS_DEPS names a prefix with libraries built for the target by this same toolchain.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_ZIG_TOOLS QUILLBOX_CROSS_DEPS)
if(NOT QUILLBOX_ZIG_TOOLS)
  message(FATAL_ERROR "QUILLBOX_ZIG_TOOLS must name the folder of the Zig wrappers")
endif()
set(CMAKE_C_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-cc)
set(CMAKE_CXX_COMPILER ${QUILLBOX_ZIG_TOOLS}/zig-c++)
set(CMAKE_AR ${QUILLBOX_ZIG_TOOLS}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${QUILLBOX_ZIG_TOOLS}/zig-ranlib CACHE FILEPATH "" FORCE)

# Nothing of the host may reach the program: headers, libraries and packages come only from the
# prefix (Zig brings the C and C++ libraries, and for macOS the system's own); programs run on
# the build machine.
set(CMAKE_FIND_ROOT_PATH ${QUILLBOX_CROSS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
