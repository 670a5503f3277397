# The MSVC-mode compile checks (cmake -P; registered as tests in CMakeLists.txt here). Each
# configures a project with toolchain.cmake (clang-cl in MSVC mode, warnings as errors, nothing
# linked) and builds it; any compiler diagnostic fails the check.
#
#   WHAT=project  the whole project through its own MSVC branch, dependencies found as vcpkg's
#                 x64-windows-static installs them (a stand-in tree of Linux's headers and empty
#                 libraries): every Windows object of the helper, the plugin, the Flutter
#                 stand-in, the tests and the version resources.
#   WHAT=plugin   the plugin package as a Flutter app's build compiles it, under the app
#                 template's settings (plugin_app/), in CONFIG (Release or Debug).
#   WHAT=selftest a source with known faults (selftest/): the check passes when the compile
#                 fails on each of them.
#
# Inputs: WHAT, SOURCE (the project's root), BINARY (a scratch folder), CONFIG, JOBS.
cmake_minimum_required(VERSION 3.25)
set(here ${CMAKE_CURRENT_LIST_DIR})
if(NOT JOBS)
  set(JOBS 2)
endif()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    # ninja -k 0 goes on past failures: count them, and show them.
    string(REGEX MATCHALL "\nFAILED: [^\n]*" failed "\n${output}")
    list(LENGTH failed count)
    message(FATAL_ERROR "${what} failed (${status}, ${count} failed steps):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

# The libraries vcpkg.json names, laid out as vcpkg installs them for one triplet: headers
# under include/, libraries under lib/ and debug/lib/, CMake packages under share/.
function(lay_out_vcpkg_tree tree)
  file(MAKE_DIRECTORY ${tree}/include ${tree}/lib ${tree}/debug/lib ${tree}/share/gtest)
  foreach(headers boost nghttp2 gtest gmock)
    if(NOT IS_DIRECTORY /usr/include/${headers})
      message(FATAL_ERROR "/usr/include/${headers} is missing: run ./scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${headers} ${tree}/include/${headers} SYMBOLIC)
  endforeach()
  foreach(library nghttp2 gtest gtest_main gmock gmock_main)
    file(TOUCH ${tree}/lib/${library}.lib ${tree}/debug/lib/${library}.lib)
  endforeach()
  file(COPY_FILE ${here}/vcpkg_standin/GTestConfig.cmake ${tree}/share/gtest/GTestConfig.cmake)
endfunction()

set(toolchain -DCMAKE_TOOLCHAIN_FILE=${here}/toolchain.cmake)
if(WHAT STREQUAL "project")
  set(installed ${BINARY}/vcpkg_installed)
  set(triplet x64-windows-static)
  file(REMOVE_RECURSE ${BINARY})
  lay_out_vcpkg_tree(${installed}/${triplet})
  run_step("Configuring the project in MSVC mode" ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}/build -G Ninja
    ${toolchain} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_FIND_ROOT_PATH=${installed}/${triplet}
    -DVCPKG_INSTALLED_DIR=${installed} -DVCPKG_TARGET_TRIPLET=${triplet})
  run_step("Compiling the project in MSVC mode" ${CMAKE_COMMAND} --build ${BINARY}/build -- -k 0 -j ${JOBS})
elseif(WHAT STREQUAL "plugin")
  set(build ${BINARY}/${CONFIG})
  file(REMOVE_RECURSE ${build})
  run_step("Configuring the plugin under the app template's settings" ${CMAKE_COMMAND}
    -S ${here}/plugin_app -B ${build} -G Ninja ${toolchain} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DQUILLMAR_CHECK_FLAGS=-Wsign-conversion
    -DPACKAGE_DIR=${SOURCE}/morvane -DSTANDIN_DIR=${SOURCE}/flutter_standin)
  run_step("Compiling the plugin under the app template's settings (${CONFIG})"
    ${CMAKE_COMMAND} --build ${build} --target morvane_plugin -- -k 0 -j ${JOBS})
elseif(WHAT STREQUAL "selftest")
  file(REMOVE_RECURSE ${BINARY})
  run_step("Configuring the self-test" ${CMAKE_COMMAND} -S ${here}/selftest -B ${BINARY} -G Ninja ${toolchain})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "The self-test's faults compiled:\n${output}")
  endif()
  foreach(expected "faults.cpp\\(9,[0-9]+\\): error: .*-Wshorten-64-to-32"
                   "faults.cpp\\(13,[0-9]+\\): error: "
                   "faults.cpp\\(19,[0-9]+\\): error: .*-Wshadow")
    if(NOT output MATCHES "${expected}")
      message(FATAL_ERROR "The self-test's compile did not report \"${expected}\":\n${output}")
    endif()
  endforeach()
  message(STATUS "MSVC-mode check self-test: every fault reported")
  return()
else()
  message(FATAL_ERROR "WHAT must be project, plugin or selftest, not '${WHAT}'")
endif()
# Diagnostics that did not fail the build (none should: /WX) fail the check all the same.
if(step_output MATCHES "(warning|error)[ :]")
  message(FATAL_ERROR "The compile printed diagnostics:\n${step_output}")
endif()
message(STATUS "MSVC-mode compile of the ${WHAT}${CONFIG}: clean")
