# The SDK a client developer drops in, both widths in one folder: bin/x86/ and bin/x64/ (each
# width's DLL with the 32-bit simulator where that width's proxy looks for it; the stand-in
# driver module in bin/x86, the command-line tool in bin/x64), lib/x86/ and lib/x64/ (import
# libraries, the contract's library), lib/cmake/DetProxy (one package for both), include/.
# Each build tree installs its own width, and the 32-bit tree's install then runs the 64-bit
# tree's into the same prefix: one `cmake --install build` lays out the whole SDK, and its cpack
# zips that.
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/sdk_binaries.cmake)

set(DETPROXY_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DetProxy)
set(DETPROXY_SDK_BINDIR ${CMAKE_INSTALL_BINDIR}/${DETPROXY_ARCH})
set(DETPROXY_SDK_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${DETPROXY_ARCH})

# The import library GNU ld writes stays in the build (the package names the path where the one
# installed below lies); it serves MinGW alone.
install(TARGETS DetProxy EXPORT DetProxyTargets
        RUNTIME DESTINATION ${DETPROXY_SDK_BINDIR}
        ARCHIVE DESTINATION ${DETPROXY_SDK_LIBDIR} COMPONENT gnu_import_library EXCLUDE_FROM_ALL)
detproxy_install_import_library(DetProxy ${PROJECT_SOURCE_DIR}/src/platform/win32/DetProxy.def
                                ${DETPROXY_SDK_LIBDIR})
# The 32-bit proxy starts the service from the folder of the driver module, the 64-bit one from
# its own: in both cases the width's bin folder.
install(PROGRAMS $<TARGET_FILE:Davrel> DESTINATION ${DETPROXY_SDK_BINDIR})
# The recording library (include/detproxy/record.h), DetProxy::record: its DLL and import library.
install(TARGETS DetRecord EXPORT DetProxyTargets
        RUNTIME DESTINATION ${DETPROXY_SDK_BINDIR}
        ARCHIVE DESTINATION ${DETPROXY_SDK_LIBDIR} COMPONENT gnu_import_library EXCLUDE_FROM_ALL)
detproxy_install_import_library(DetRecord ${PROJECT_SOURCE_DIR}/record/DetRecord.def
                                ${DETPROXY_SDK_LIBDIR})
set(_stripped DetProxy Davrel DetRecord)
if(DETPROXY_ARCH STREQUAL "x86")
  # The stand-in driver module alone: its import library serves no client.
  install(PROGRAMS $<TARGET_FILE:KelSys> DESTINATION ${DETPROXY_SDK_BINDIR})
  list(APPEND _stripped KelSys)
endif()
foreach(binary ${_stripped})
  detproxy_install_stripped(${binary} ${DETPROXY_SDK_BINDIR})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/detproxy
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The simulated detector's contract (records, ids, results, acquisition, test pattern) for clients
# of the simulator: include/davrel/ and its library, DetProxy::detector_contract.
install(TARGETS detector_contract EXPORT DetProxyTargets
        ARCHIVE DESTINATION ${DETPROXY_SDK_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# For stream receivers built against the SDK (examples/receiver): libzmq as built here, its
# headers in include/zeromq, its licence beside them; the package's DetProxy::zmq and
# DetProxy::stream_protocol find them. The receiver script for processing nodes, any width.
install(FILES ${CMAKE_BINARY_DIR}/zeromq/lib/libzmq.a DESTINATION ${DETPROXY_SDK_LIBDIR})
# Without its debug information: a quarter of the size.
install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DETPROXY_SDK_LIBDIR}/libzmq.a\")")
install(FILES ${CMAKE_BINARY_DIR}/zeromq/include/zmq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeromq)
install(FILES ${DETPROXY_ZMQ_SRC}/COPYING ${DETPROXY_ZMQ_SRC}/COPYING.LESSER
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zeromq)
if(DETPROXY_ARCH STREQUAL "x86")
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/receiver/detrecv.py DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The client tools of the SDK are the 64-bit ones; the 32-bit build keeps its own for the tests.
if(DETPROXY_ARCH STREQUAL "x64")
  foreach(tool detctl)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${DETPROXY_SDK_BINDIR})
      detproxy_install_stripped(${tool} ${DETPROXY_SDK_BINDIR})
    endif()
  endforeach()
endif()

# find_package(DetProxy CONFIG) gives, for the consumer's own width, DetProxy::DetProxy, the
# simulator DetProxy::Davrel and its contract DetProxy::detector_contract, and the recording
# library DetProxy::record.
install(EXPORT DetProxyTargets NAMESPACE DetProxy:: DESTINATION ${DETPROXY_PACKAGE_DIR}
        FILE DetProxyTargets-${DETPROXY_ARCH}.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DetProxyConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/DetProxyConfig.cmake
                              INSTALL_DESTINATION ${DETPROXY_PACKAGE_DIR})
# Any width: the package itself picks the consumer's.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/DetProxyConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/DetProxyConfig.cmake
              ${CMAKE_BINARY_DIR}/package/DetProxyConfigVersion.cmake
        DESTINATION ${DETPROXY_PACKAGE_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/sdk_docs.cmake)

if(DETPROXY_ARCH STREQUAL "x86")
  # The 64-bit half, into the same prefix (DESTDIR, as cpack's staging sets it, passes on through
  # the environment) and for the same component.
  install(CODE "
    set(_x64 [[${DETPROXY_X64_BUILD}]])
    if(NOT EXISTS \${_x64}/cmake_install.cmake)
      message(FATAL_ERROR \"The SDK holds both widths, but the 64-bit tree \${_x64} is not built: \"
                          \"cmake --preset release-x64 && cmake --build --preset release-x64\")
    endif()
    set(_args --install \${_x64} --prefix \${CMAKE_INSTALL_PREFIX})
    if(CMAKE_INSTALL_COMPONENT)
      list(APPEND _args --component \${CMAKE_INSTALL_COMPONENT})
    endif()
    execute_process(COMMAND \${CMAKE_COMMAND} \${_args} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"installing the 64-bit tree \${_x64} failed\")
    endif()")
  # The zip holds both widths: the install above.
  set(CPACK_PACKAGE_NAME DetProxy)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME DetProxy-${PROJECT_VERSION}-windows)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};detproxy;ALL;/")
  include(CPack)
endif()
