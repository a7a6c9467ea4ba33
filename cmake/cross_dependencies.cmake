# The libraries of a cross build (Windows or macOS), as the same targets the native build finds
# on the host: Boost::headers, Boost::json, ZLIB::ZLIB, EXPAT::EXPAT, PkgConfig::BROTLIDEC and
# OpenSSL::Crypto. expat, brotli and OpenSSL's libcrypto come from QUILLBOX_CROSS_DEPS
# (scripts/build-cross-libraries builds them from Debian's source packages); zlib from there too
# for macOS, from Debian's MinGW-w64 package for Windows.

# Boost's header-only libraries are the same for every target, so the host's Debian headers
# serve. They are reached through a folder that holds nothing but a link to boost/, because
# putting the host's /usr/include itself on the path would let its C library headers shadow
# the target's.
set(QUILLBOX_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers for the cross build")
file(STRINGS ${QUILLBOX_BOOST_HEADERS}/version.hpp boost_version_line
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" boost_version "${boost_version_line}")
if(NOT boost_version OR boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or newer is needed in ${QUILLBOX_BOOST_HEADERS}")
endif()
set(boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_include})
file(CREATE_LINK ${QUILLBOX_BOOST_HEADERS} ${boost_include}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_include})
if(WIN32)
  # Asio's sockets.
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
endif()

# There is no Boost.JSON library built for this target: compile its sources once, here.
set(boost_json_source ${CMAKE_BINARY_DIR}/boost_json_src.cpp)
file(CONFIGURE OUTPUT ${boost_json_source} CONTENT "#include <boost/json/src.hpp>\n")
add_library(quillbox_boost_json STATIC ${boost_json_source})
target_link_libraries(quillbox_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS quillbox_boost_json)

# Static zlib, so the program needs no zlib of the system it runs on.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

find_package(EXPAT REQUIRED)
# The static library's declarations must not be marked as DLL imports (no effect off Windows).
set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

find_path(BROTLI_INCLUDE_DIR brotli/decode.h REQUIRED)
find_library(BROTLIDEC_LIBRARY NAMES brotlidec-static REQUIRED)
find_library(BROTLICOMMON_LIBRARY NAMES brotlicommon-static REQUIRED)
add_library(PkgConfig::BROTLIDEC INTERFACE IMPORTED)
set_target_properties(PkgConfig::BROTLIDEC PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${BROTLI_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${BROTLIDEC_LIBRARY};${BROTLICOMMON_LIBRARY}")
if(QUILLBOX_TESTS)
  # The encoder, for the bodies the tests send in brotli.
  find_library(BROTLIENC_LIBRARY NAMES brotlienc-static REQUIRED)
  add_library(PkgConfig::BROTLIENC INTERFACE IMPORTED)
  set_target_properties(PkgConfig::BROTLIENC PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${BROTLI_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${BROTLIENC_LIBRARY};${BROTLICOMMON_LIBRARY}")
endif()

# OpenSSL's libcrypto, static. Only the prefix is searched (the toolchain files allow nothing
# else), so the host's OpenSSL, which pkg-config would name, cannot be taken instead.
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${QUILLBOX_CROSS_DEPS})
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
