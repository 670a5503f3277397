# What differs between the three toolchains the project builds with:
#   MSVC (Visual Studio, or clang-cl in MSVC mode)  Windows, dependencies from vcpkg
#   mingw-w64 (cross from Linux)                    Windows, tests under wine
#   GCC or clang on Linux                           the native development build
# Folders below use the functions here rather than writing flags of one compiler.

if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()

if(MSVC)
  # The C and C++ runtime linked in statically, as vcpkg's x64-windows-static triplet builds the
  # dependencies: the programs need no Visual C++ redistributable.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  # Sources are UTF-8; standard conformance; __cplusplus tells the truth. Not for the resource
  # compiler, which knows none of these.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:/utf-8;/permissive-;/Zc:__cplusplus>")
elseif(MINGW)
  # Static runtime: the programs must start under wine and on Windows without MinGW DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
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

# The project's warning set on TARGET: /W4 under MSVC, -Wall -Wextra elsewhere.
# STRICT adds pedantry and makes every warning an error, for code that others compile with their
# own strict settings (headers a Flutter plugin includes).
function(quillmar_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "" "")
  if(MSVC)
    set(flags /W4)
    if(arg_STRICT)
      list(APPEND flags /WX)
    endif()
  else()
    set(flags -Wall -Wextra)
    if(arg_STRICT)
      list(APPEND flags -Wpedantic -Wshadow -Werror)
    endif()
  endif()
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# A program whose entry is wmain: mingw's driver has to be told, MSVC's linker finds it.
function(quillmar_wide_entry target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
