# The HTML API reference of the public headers (the proxy's and the simulated detector's
# contract), made by Doxygen into <build>/doc/html as part of every build; a warning (a function,
# method, parameter or record left undocumented, a broken reference) fails it.
find_program(DETPROXY_DOXYGEN doxygen REQUIRED)

set(DETPROXY_REFERENCE_DIR ${CMAKE_BINARY_DIR}/doc)
file(GLOB _reference_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/detproxy/*.h
     ${PROJECT_SOURCE_DIR}/service/contract/davrel/*.h)
set(_reference_mainpage ${PROJECT_SOURCE_DIR}/docs/reference/mainpage.md)
set(_reference_inputs ${_reference_mainpage} ${_reference_headers}
                      ${DETPROXY_GENERATED_INCLUDE}/detproxy/version.h)
list(JOIN _reference_inputs " " DETPROXY_REFERENCE_INPUT)
set(DETPROXY_REFERENCE_MAINPAGE ${_reference_mainpage})
set(DETPROXY_REFERENCE_INCLUDE_PATH
    "${PROJECT_SOURCE_DIR}/include ${DETPROXY_GENERATED_INCLUDE} ${PROJECT_SOURCE_DIR}/service/contract")
# The reference names a header as a client includes it: detproxy/detproxy.h, davrel/records.h.
set(DETPROXY_REFERENCE_STRIP "${PROJECT_SOURCE_DIR}/include ${DETPROXY_GENERATED_INCLUDE} \
${PROJECT_SOURCE_DIR}/service/contract ${PROJECT_SOURCE_DIR}/docs/reference")
option(DETPROXY_REFERENCE_WARNINGS_FAIL "A warning of Doxygen fails the build" ON)
if(DETPROXY_REFERENCE_WARNINGS_FAIL)
  set(DETPROXY_REFERENCE_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(DETPROXY_REFERENCE_WARN_AS_ERROR NO)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/reference/Doxyfile.in ${DETPROXY_REFERENCE_DIR}/Doxyfile
               @ONLY)

add_custom_command(
  OUTPUT ${DETPROXY_REFERENCE_DIR}/html/index.html
  COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${DETPROXY_DOXYGEN} -DDIR=${DETPROXY_REFERENCE_DIR}
          -DFAIL=${DETPROXY_REFERENCE_WARNINGS_FAIL}
          -P ${CMAKE_CURRENT_LIST_DIR}/run_doxygen.cmake
  DEPENDS ${_reference_inputs} ${DETPROXY_REFERENCE_DIR}/Doxyfile
          ${CMAKE_CURRENT_LIST_DIR}/run_doxygen.cmake
  COMMENT "Making the API reference (Doxygen)" VERBATIM)
add_custom_target(api_reference ALL DEPENDS ${DETPROXY_REFERENCE_DIR}/html/index.html)
