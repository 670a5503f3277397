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
find_program(QUILLMAR_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUILLMAR_TEST_PYTHON)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QUILLMAR_TEST_PYTHON ${Python3_EXECUTABLE})
endif()
