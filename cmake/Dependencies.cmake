# Third-party pieces for both trees: Boost (headers only), nghttp2, a SHA-256 provider and GoogleTest.
set(QUILLMAR_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(WIN32)
  # Static runtime: the programs must start under wine and on Windows without MinGW DLLs.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  add_link_options(-static -static-libgcc -static-libstdc++)

  # Boost from the Linux headers: hand mingw only a folder holding a link to boost/,
  # never /usr/include as a whole.
  set(_boost_shim ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${_boost_shim})
  file(CREATE_LINK /usr/include/boost ${_boost_shim}/boost SYMBOLIC)
  add_library(boost_headers INTERFACE)
  target_include_directories(boost_headers SYSTEM INTERFACE ${_boost_shim})
  target_link_libraries(boost_headers INTERFACE ws2_32 mswsock)

  set(_ng ${QUILLMAR_ROOT}/.deps/nghttp2-mingw)
  if(NOT EXISTS ${_ng}/lib/libnghttp2.a)
    message(FATAL_ERROR "The Windows nghttp2 is missing from ${_ng}: run ./scripts/setup")
  endif()
  add_library(nghttp2 STATIC IMPORTED)
  set_target_properties(nghttp2 PROPERTIES IMPORTED_LOCATION ${_ng}/lib/libnghttp2.a)
  target_include_directories(nghttp2 SYSTEM INTERFACE ${_ng}/include)
  target_compile_definitions(nghttp2 INTERFACE NGHTTP2_STATICLIB)

  # GoogleTest built from Debian's sources for the Windows test programs.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(Boost 1.74 REQUIRED)
  add_library(boost_headers INTERFACE)
  target_link_libraries(boost_headers INTERFACE Boost::headers)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
  add_library(nghttp2 ALIAS PkgConfig::NGHTTP2)
  find_package(OpenSSL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  if(QUILLMAR_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(QUILLMAR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "QUILLMAR_FUZZ needs clang (CC=clang CXX=clang++, or the fuzz preset)")
    endif()
    # Everything in the tree gets libFuzzer's coverage and the sanitizers, so the fuzz targets
    # exercise the product's own libraries; only the fuzz programs link the libFuzzer driver.
    set(_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(-fsanitize=fuzzer-no-link ${_sanitizers} -g -O1)
    add_link_options(${_sanitizers})
  endif()
endif()

# Boost 1.74's asio/awaitable.hpp needs <utility> under C++20 with GCC 12.
target_compile_options(boost_headers INTERFACE -include utility)
target_compile_definitions(boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED)
