# Run by the install (cmake/sdk_binaries.cmake) for one installed binary, DETPROXY_INSTALLED,
# with the toolchain's DETPROXY_OBJCOPY.
set(debug "${DETPROXY_INSTALLED}.debug")
foreach(step "--only-keep-debug;${DETPROXY_INSTALLED};${debug}"
             "--strip-debug;--strip-unneeded;--add-gnu-debuglink=${debug};${DETPROXY_INSTALLED}")
  execute_process(COMMAND ${DETPROXY_OBJCOPY} ${step} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${step} failed (${rc}): ${err}")
  endif()
endforeach()
message(STATUS "Stripped: ${DETPROXY_INSTALLED}, its debug information in ${debug}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${debug}")
