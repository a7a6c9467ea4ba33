# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 toolchain. The -posix compilers are
# the ones whose C++ library has std::thread and std::mutex.
#
# QUILLBOX_CROSS_DEPS names a prefix with libraries built for the target by this same
# toolchain (scripts/build-windows makes it); it is searched like the toolchain's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLBOX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLBOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLBOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLBOX_MINGW_TRIPLET}-windres)

# Keeps try_compile runs seeing the same prefix as the main project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLBOX_CROSS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLBOX_MINGW_TRIPLET})
if(QUILLBOX_CROSS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUILLBOX_CROSS_DEPS})
endif()
# Programs run on the build machine; headers, libraries and packages come only from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the compiler's runtime, the C++ library and winpthreads are linked
# in, so the result imports only DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and try_run) run through wine on the build machine.
find_program(QUILLBOX_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUILLBOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLBOX_WINE})
endif()
