# MSVC mode on Linux, to keep the Windows sources and the project's MSVC branch honest where
# neither Visual Studio nor the Windows SDK can be installed: clang-cl targets
# x86_64-pc-windows-msvc (so CMake takes it for MSVC: `MSVC` is set, flags are cl's), with
# mingw-w64's headers and libstdc++ standing in for the SDK and MSVC's library. Every object is
# compiled; nothing is linked (there is no SDK or MSVC runtime to link against): no_link.cmake
# turns linking and archiving into touching the output.
#
# Warnings are errors, and beside the /W4 of the project's MSVC branch clang gets the
# counterparts of MSVC's level-4 warnings that clang-cl does not map by itself: C4244/C4267
# (-Wconversion, -Wshorten-64-to-32), C4456-4459 (-Wshadow-all), C4189/C4505 (-Wunused),
# C4701/C4703 (-Wuninitialized, -Wsometimes-uninitialized), C4702
# (-Wunreachable-code-aggressive), C4996 (-Wdeprecated-declarations).
# clang's -Wconversion takes in -Wsign-conversion, MSVC's C4365, which is off by default even at
# /W4: left out. QUILLMAR_CHECK_FLAGS adds more: the plugin, which every app compiles under its
# own /W4 /WX, is held to -Wsign-conversion all the same.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(QUILLMAR_CLANG_CL NAMES clang-cl-14 clang-cl REQUIRED)
find_program(QUILLMAR_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)
set(CMAKE_C_COMPILER ${QUILLMAR_CLANG_CL})
set(CMAKE_CXX_COMPILER ${QUILLMAR_CLANG_CL})
set(CMAKE_RC_COMPILER ${QUILLMAR_LLVM_RC})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)

set(_mingw /usr/x86_64-w64-mingw32/include)
set(_libstdcxx /usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++)
foreach(dir ${_mingw} ${_libstdcxx})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "${dir} is missing: run ./scripts/setup (g++-mingw-w64-x86-64)")
  endif()
endforeach()
# Visual Studio 2022's compiler version; mingw's headers parse only for a GNU-compatible
# compiler that is strict ANSI and uses the UCRT.
set(_mode "-fms-compatibility-version=19.38 /clang:-fgnuc-version=12 /D__STRICT_ANSI__ /D_UCRT")
set(_level4 "-Wconversion -Wshorten-64-to-32 -Wshadow-all -Wunreachable-code-aggressive -Wunused -Wuninitialized -Wsometimes-uninitialized -Wmicrosoft -Wdeprecated-declarations -Wno-sign-conversion ${QUILLMAR_CHECK_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${_mode} -imsvc ${_mingw} /WX ${_level4}")
set(CMAKE_CXX_FLAGS_INIT "${_mode} /FI${CMAKE_CURRENT_LIST_DIR}/sdk/build_settings.h -imsvc ${_libstdcxx} -imsvc ${_libstdcxx}/x86_64-w64-mingw32 -imsvc ${_libstdcxx}/backward -imsvc ${CMAKE_CURRENT_LIST_DIR}/sdk -imsvc ${_mingw} /WX ${_level4}")
set(CMAKE_RC_FLAGS_INIT "/I ${_mingw}")

# Dependencies only from the tree given as CMAKE_FIND_ROOT_PATH (check.cmake lays one out as
# vcpkg installs it), never from Linux's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/no_link.cmake)
