# Builds and runs test/app, a Flutter app that depends on this package, the way
# Flutter's tool does for a Windows app (cmake -P; see CMakeLists.txt here).
#
#   STEP=build  lays out the app in SCRATCH with what the tool would put into
#               windows/flutter/ephemeral/ (the engine's headers, DLL and import
#               library, the wrapper's sources, a .plugin_symlinks/morvane link to
#               the package), configures it as a project of its own with the
#               mingw toolchain, builds it and installs the bundle.
#   STEP=run    runs the bundle's runner under wine from another folder.
#
# The package is the morvane/ of the release zip of RELEASE_TREE (a built tree),
# made by MAKE_RELEASE as scripts/package makes it and unpacked, so the app
# sees exactly what the zip ships.
#
# Inputs: STEP, SCRATCH, APP_DIR, RELEASE_TREE, MAKE_RELEASE, STANDIN_DIR, ENGINE_DLL,
# ENGINE_IMPORT_LIBRARY, TOOLCHAIN_FILE, WINE_RUN.
cmake_minimum_required(VERSION 3.25)

set(app "${SCRATCH}/app")
set(binary "${SCRATCH}/build")
set(bundle "${SCRATCH}/bundle")
set(runner "${bundle}/morvane_app.exe")

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

if(STEP STREQUAL "build")
  file(REMOVE_RECURSE "${SCRATCH}")
  set(release "${SCRATCH}/release")
  run_step("Making the release" "${MAKE_RELEASE}" "${RELEASE_TREE}" "${release}")
  file(GLOB zip "${release}/*.zip")
  file(MAKE_DIRECTORY "${release}/unpacked")
  run_step("Unpacking ${zip}" "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${release}/unpacked")
  file(GLOB package LIST_DIRECTORIES true "${release}/unpacked/*/morvane")
  if(NOT IS_DIRECTORY "${package}")
    message(FATAL_ERROR "The release zip ${zip} holds no morvane/ folder")
  endif()
  file(COPY "${APP_DIR}/" DESTINATION "${app}")
  # The runner reads the LAN settings back with the plugin tests' own helper.
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/wininet_settings.h" DESTINATION "${app}/windows/runner")

  set(ephemeral "${app}/windows/flutter/ephemeral")
  file(GLOB engine_headers "${STANDIN_DIR}/engine/*.h")
  file(COPY ${engine_headers} DESTINATION "${ephemeral}")
  file(COPY "${STANDIN_DIR}/cpp_client_wrapper" DESTINATION "${ephemeral}")
  file(COPY_FILE "${ENGINE_DLL}" "${ephemeral}/flutter_windows.dll")
  file(COPY_FILE "${ENGINE_IMPORT_LIBRARY}" "${ephemeral}/flutter_windows.dll.lib")
  file(MAKE_DIRECTORY "${ephemeral}/.plugin_symlinks")
  file(CREATE_LINK "${package}" "${ephemeral}/.plugin_symlinks/morvane" SYMBOLIC)

  # The mingw runtime linked in statically, so the bundle needs no MinGW DLLs.
  set(static_runtime "-static -static-libgcc -static-libstdc++")
  run_step("Configuring the app" "${CMAKE_COMMAND}" -S "${app}/windows" -B "${binary}" -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
    "-DCMAKE_EXE_LINKER_FLAGS=${static_runtime}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${static_runtime}"
    "-DCMAKE_INSTALL_PREFIX=${bundle}")
  run_step("Building the app" "${CMAKE_COMMAND}" --build "${binary}" --parallel 2)
  run_step("Installing the bundle" "${CMAKE_COMMAND}" --install "${binary}")

  file(GLOB bundled RELATIVE "${bundle}" "${bundle}/*")
  list(SORT bundled)
  set(expected flutter_windows.dll morvane.dll morvane_app.exe)
  if(NOT bundled STREQUAL expected)
    message(FATAL_ERROR "The bundle holds [${bundled}], not [${expected}]")
  endif()
  message(STATUS "Bundle: ${bundled}")
elseif(STEP STREQUAL "run")
  # From a folder of its own: the libraries must come from the bundle, not the
  # working directory.
  file(MAKE_DIRECTORY "${SCRATCH}/elsewhere")
  execute_process(COMMAND "${WINE_RUN}" "${runner}"
    WORKING_DIRECTORY "${SCRATCH}/elsewhere"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message("${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The runner exited with ${status}:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "STEP must be build or run, not '${STEP}'")
endif()
