# The SDK a client developer drops in: bin/ (the DLL, the simulator with its stand-in driver
# module, the tools), lib/ (import library and the CMake package), include/ (public headers).
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/sdk_binaries.cmake)

set(DETPROXY_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DetProxy)

# The import library GNU ld writes stays in the build (the package names the path where the one
# installed below lies); it serves MinGW alone.
install(TARGETS DetProxy Davrel EXPORT DetProxyTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gnu_import_library EXCLUDE_FROM_ALL)
detproxy_install_import_library(DetProxy ${PROJECT_SOURCE_DIR}/src/platform/win32/DetProxy.def
                                ${CMAKE_INSTALL_LIBDIR})
# The stand-in driver module alone: its import library serves no client.
install(PROGRAMS $<TARGET_FILE:KelSys> DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(binary DetProxy Davrel KelSys)
  detproxy_install_stripped(${binary} ${CMAKE_INSTALL_BINDIR})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/detproxy
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The simulated detector's contract (records, ids, results, acquisition, test pattern) for clients
# of the simulator: include/davrel/ and its library, DetProxy::detector_contract.
install(TARGETS detector_contract EXPORT DetProxyTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Client tools go beside the DLL once their targets exist (added before this file is included).
foreach(tool detctl)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    detproxy_install_stripped(${tool} ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# find_package(DetProxy CONFIG) gives DetProxy::DetProxy, the simulator DetProxy::Davrel and its
# contract DetProxy::detector_contract.
install(EXPORT DetProxyTargets NAMESPACE DetProxy:: DESTINATION ${DETPROXY_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DetProxyConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/DetProxyConfig.cmake
                              INSTALL_DESTINATION ${DETPROXY_PACKAGE_DIR})
# The version check also refuses a 64-bit consumer: the DLL is 32-bit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/DetProxyConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/DetProxyConfig.cmake
              ${CMAKE_BINARY_DIR}/package/DetProxyConfigVersion.cmake
        DESTINATION ${DETPROXY_PACKAGE_DIR})

set(CPACK_PACKAGE_NAME DetProxy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME DetProxy-${PROJECT_VERSION}-win32)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
