# Third-party pieces, found per toolchain (see CompilerOptions.cmake):
#   MSVC       everything from vcpkg (vcpkg.json), through find_package and its toolchain file
#   mingw-w64  Boost from Debian's headers, nghttp2 built by scripts/setup into .deps/,
#              GoogleTest built from Debian's sources
#   Linux      Debian's packages; OpenSSL for SHA-256
# Each branch ends with the same targets: boost_headers, nghttp2, and in trees with tests
# GTest::gtest(_main), GTest::gmock(_main).
set(QUILLMAR_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(MINGW)
  # Hand mingw only a folder holding a link to Debian's boost/, never /usr/include as a whole.
  set(_boost_shim ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${_boost_shim})
  file(CREATE_LINK /usr/include/boost ${_boost_shim}/boost SYMBOLIC)
  set(Boost_INCLUDE_DIR ${_boost_shim} CACHE PATH "Boost headers for the mingw-w64 build")
  set(Boost_NO_BOOST_CMAKE ON)
endif()
find_package(Boost 1.74 REQUIRED)
add_library(boost_headers INTERFACE)
target_link_libraries(boost_headers INTERFACE Boost::headers)
target_compile_definitions(boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(boost_headers INTERFACE ws2_32 mswsock)
endif()
# Older Boost.Asio (Debian 12's 1.74) uses std::exchange in asio/awaitable.hpp without including
# <utility>, which libstdc++ 12 no longer brings in by the way.
if(Boost_VERSION VERSION_LESS 1.80)
  if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    target_compile_options(boost_headers INTERFACE /FIutility)
  else()
    target_compile_options(boost_headers INTERFACE -include utility)
  endif()
endif()

if(WIN32)
  # vcpkg's nghttp2 port installs pkg-config files, which an MSVC build does not read: the header
  # and the library are looked up directly. The mingw build's comes from .deps/
  # (scripts/build-nghttp2-mingw).
  if(MINGW)
    set(_ng_hint ${QUILLMAR_ROOT}/.deps/nghttp2-mingw)
    set(_ng_find HINTS ${_ng_hint}/include ${_ng_hint}/lib CMAKE_FIND_ROOT_PATH_BOTH)
  endif()
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h ${_ng_find})
  find_library(NGHTTP2_LIBRARY NAMES nghttp2 nghttp2_static ${_ng_find})
  if(NOT NGHTTP2_INCLUDE_DIR OR NOT NGHTTP2_LIBRARY)
    if(MINGW)
      message(FATAL_ERROR "The Windows nghttp2 is missing from ${_ng_hint}: run ./scripts/setup")
    endif()
    message(FATAL_ERROR "nghttp2 not found: install it with vcpkg (vcpkg.json), or set NGHTTP2_INCLUDE_DIR and NGHTTP2_LIBRARY")
  endif()
  add_library(nghttp2 UNKNOWN IMPORTED)
  set_target_properties(nghttp2 PROPERTIES
    IMPORTED_LOCATION ${NGHTTP2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${NGHTTP2_INCLUDE_DIR})
  # vcpkg keeps the Debug build's library apart; a Debug program links it against the same
  # Debug runtime.
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    find_library(NGHTTP2_LIBRARY_DEBUG NAMES nghttp2 nghttp2_static
      PATHS ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/debug/lib NO_DEFAULT_PATH)
    if(NGHTTP2_LIBRARY_DEBUG)
      set_target_properties(nghttp2 PROPERTIES IMPORTED_LOCATION_DEBUG ${NGHTTP2_LIBRARY_DEBUG})
    endif()
  endif()
  # A static nghttp2 (ours, and vcpkg's *-static triplets) must not be imported from a DLL.
  if(MINGW OR NOT DEFINED VCPKG_TARGET_TRIPLET OR VCPKG_TARGET_TRIPLET MATCHES "-static")
    target_compile_definitions(nghttp2 INTERFACE NGHTTP2_STATICLIB)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
  add_library(nghttp2 ALIAS PkgConfig::NGHTTP2)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
endif()

# Only the test programs use GoogleTest; trees without tests (release, fuzz) do without it.
if(QUILLMAR_TESTS)
  if(MINGW)
    # Built from Debian's sources for the Windows test programs.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest CONFIG REQUIRED)
  endif()
endif()

