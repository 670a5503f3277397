# Read after CMake's rules for MSVC (CMAKE_USER_MAKE_RULES_OVERRIDE in toolchain.cmake): linking
# and archiving only touch what they would write, import libraries included, so a build compiles
# every object and resource without an SDK or MSVC runtime to link against.
set(_touch "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE "${_touch}")
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "${_touch} <TARGET_IMPLIB>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE "${_touch}")
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY "${_touch}")
  set(CMAKE_${lang}_ARCHIVE_CREATE "${_touch}")
endforeach()
