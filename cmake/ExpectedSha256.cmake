# The one digest the launcher accepts, fixed at build time.
#   -DEXPECTED_SHA256=<64 lowercase hex>   the digest itself
#   -DHELPER_ALLOWED_PROGRAM=<path>        the program file whose digest is taken at configure time
# With neither, the digest of the demonstration child built in this tree is used.
set(EXPECTED_SHA256 "" CACHE STRING "SHA-256 (64 lowercase hex characters) of the one program the launcher may start")
set(HELPER_ALLOWED_PROGRAM "" CACHE FILEPATH "Program file whose SHA-256 becomes EXPECTED_SHA256")

set(QUILLMAR_EXPECTED_SHA256_SOURCE "")
if(NOT EXPECTED_SHA256 STREQUAL "")
  if(NOT EXPECTED_SHA256 MATCHES "^[0-9a-f]+$" OR NOT EXPECTED_SHA256 MATCHES "^................................................................$")
    message(FATAL_ERROR "EXPECTED_SHA256 must be exactly 64 lowercase hexadecimal characters (0-9, a-f); got \"${EXPECTED_SHA256}\"")
  endif()
  set(QUILLMAR_EXPECTED_SHA256_SOURCE "EXPECTED_SHA256")
elseif(NOT HELPER_ALLOWED_PROGRAM STREQUAL "")
  if(NOT EXISTS "${HELPER_ALLOWED_PROGRAM}" OR IS_DIRECTORY "${HELPER_ALLOWED_PROGRAM}")
    message(FATAL_ERROR "HELPER_ALLOWED_PROGRAM names no readable file: \"${HELPER_ALLOWED_PROGRAM}\"")
  endif()
  file(SHA256 "${HELPER_ALLOWED_PROGRAM}" EXPECTED_SHA256_FROM_PROGRAM)
  # A changed program file changes the digest: configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HELPER_ALLOWED_PROGRAM}")
  set(QUILLMAR_EXPECTED_SHA256_SOURCE "HELPER_ALLOWED_PROGRAM")
else()
  set(QUILLMAR_EXPECTED_SHA256_SOURCE "demo_child")
endif()
message(STATUS "EXPECTED_SHA256 comes from: ${QUILLMAR_EXPECTED_SHA256_SOURCE}")

# Writes ${out_dir}/expected_sha256.h for TARGET, from the settings above or, in demo mode,
# from DEMO_TARGET's file once it is built.
function(quillmar_expected_sha256_header target demo_target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/expected_sha256.h)
  set(script ${QUILLMAR_ROOT}/cmake/write_expected_sha256.cmake)
  if(QUILLMAR_EXPECTED_SHA256_SOURCE STREQUAL "EXPECTED_SHA256")
    execute_process(COMMAND ${CMAKE_COMMAND} -DDIGEST=${EXPECTED_SHA256} -DOUT=${out} -P ${script})
    add_custom_target(${target})
  elseif(QUILLMAR_EXPECTED_SHA256_SOURCE STREQUAL "HELPER_ALLOWED_PROGRAM")
    execute_process(COMMAND ${CMAKE_COMMAND} -DDIGEST=${EXPECTED_SHA256_FROM_PROGRAM} -DOUT=${out} -P ${script})
    add_custom_target(${target})
  else()
    # A header written by an earlier configure with a fixed digest is newer than the
    # demonstration child, so the rule below would never replace it: remove it.
    if(NOT QUILLMAR_EXPECTED_SHA256_HEADER_SOURCE STREQUAL "demo_child")
      file(REMOVE ${out})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${demo_target}> -DOUT=${out} -P ${script}
      DEPENDS ${demo_target} ${script}
      COMMENT "EXPECTED_SHA256 from the demonstration child")
    add_custom_target(${target} DEPENDS ${out})
  endif()
  set(QUILLMAR_EXPECTED_SHA256_HEADER_SOURCE ${QUILLMAR_EXPECTED_SHA256_SOURCE} CACHE INTERNAL "")
  set(QUILLMAR_GENERATED_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/generated PARENT_SCOPE)
endfunction()
