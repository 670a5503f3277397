# Stand-in of the GTest package vcpkg installs (share/gtest/), for the MSVC-mode compile check:
# the same imported targets over the real headers; the libraries are empty files, since the
# check links nothing.
get_filename_component(_gtest_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
foreach(_gtest_name gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_gtest_name})
    add_library(GTest::${_gtest_name} STATIC IMPORTED)
    set_target_properties(GTest::${_gtest_name} PROPERTIES
      IMPORTED_LOCATION "${_gtest_root}/lib/${_gtest_name}.lib"
      IMPORTED_LOCATION_DEBUG "${_gtest_root}/debug/lib/${_gtest_name}.lib"
      INTERFACE_INCLUDE_DIRECTORIES "${_gtest_root}/include")
  endif()
endforeach()
set_property(TARGET GTest::gtest_main APPEND PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
set_property(TARGET GTest::gmock APPEND PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
set_property(TARGET GTest::gmock_main APPEND PROPERTY INTERFACE_LINK_LIBRARIES GTest::gmock)
set(GTest_FOUND TRUE)
