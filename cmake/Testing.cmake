# Test registration shared by every folder.
include(GoogleTest)

# Registers one ctest entry per test case of the GoogleTest program TARGET, named
# <group>.<Suite>.<Case>: a failure names its case, `ctest -R <group>` still selects the whole
# program and `ctest -R '<group>\.<Suite>\.<Case>$'` one case. The cases are listed when ctest
# starts (PRE_TEST): in the Windows tree that runs the program through the toolchain's emulator,
# which is cheap once scripts/test has started the prefix's wineserver, and keeps wine out of
# the build. Further arguments go to gtest_discover_tests (PROPERTIES, EXTRA_ARGS).
function(quillmar_discover_tests target group)
  gtest_discover_tests(${target}
    TEST_PREFIX ${group}.
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    ${ARGN})
endfunction()

# The interpreter of the black-box and stress tests: Debian's, since python3-h2 is installed for
# it and the first python3 on PATH may be another (a pyenv shim, say).
# On a Windows host Python is optional: without it the black-box tests are not registered.
find_program(QUILLMAR_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUILLMAR_TEST_PYTHON)
  if(CMAKE_HOST_WIN32)
    find_package(Python3 COMPONENTS Interpreter)
  else()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  set(QUILLMAR_TEST_PYTHON ${Python3_EXECUTABLE})
endif()

# What a test needs decides where it is registered:
#   QUILLMAR_TESTS_UNDER_WINE  Windows programs cross-compiled on Linux and run by the toolchain's
#                              emulator (scripts/wine-run): tests that need wine's prefix, its
#                              service manager or bash.
#   QUILLMAR_LINUX_HOST        tests that read /proc or use Linux's tools (the stress runs).
# Tests that bind 127.0.0.1:47890 run through QUILLMAR_IN_PRIVATE_NETWORK: on Linux a private
# network namespace (scripts/netns), so they never meet a service serving in the machine's own
# network; under wine, the namespace of the prefix's wineserver, which owns the sockets. On a
# Windows host the built programs run directly.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(QUILLMAR_TESTS_UNDER_WINE ON)
else()
  set(QUILLMAR_TESTS_UNDER_WINE OFF)
endif()
if(CMAKE_HOST_UNIX)
  set(QUILLMAR_LINUX_HOST ON)
  set(QUILLMAR_IN_PRIVATE_NETWORK ${PROJECT_SOURCE_DIR}/scripts/netns)
  if(QUILLMAR_TESTS_UNDER_WINE)
    list(APPEND QUILLMAR_IN_PRIVATE_NETWORK --wine)
  endif()
else()
  set(QUILLMAR_LINUX_HOST OFF)
  set(QUILLMAR_IN_PRIVATE_NETWORK)
endif()
