# The one version of the build, project(detproxy VERSION ...), where a developer looks for it:
# include/detproxy/version.h (generated, installed with the SDK, included by detproxy.h) and, on
# Windows, each shipped binary's version resource and image version.
# A project of its own that compiles our sources (the fuzz targets) sets DETPROXY_VERSION first.
if(NOT DETPROXY_VERSION)
  set(DETPROXY_VERSION ${PROJECT_VERSION})
endif()
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _version_parts "${DETPROXY_VERSION}")
if(NOT _version_parts)
  message(FATAL_ERROR "the version ${DETPROXY_VERSION} is not MAJOR.MINOR.PATCH")
endif()
set(DETPROXY_VERSION_MAJOR ${CMAKE_MATCH_1})
set(DETPROXY_VERSION_MINOR ${CMAKE_MATCH_2})
set(DETPROXY_VERSION_PATCH ${CMAKE_MATCH_3})

set(DETPROXY_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${DETPROXY_GENERATED_INCLUDE}/detproxy/version.h @ONLY)
# Everything that includes detproxy.h finds it beside the public headers.
include_directories(${DETPROXY_GENERATED_INCLUDE})

if(WIN32)
  enable_language(RC)
endif()

# Gives <target>, shipped as <file_name>, the version resource (file and product version, product
# name, original file name, description) and the image version of the build. Elsewhere nothing.
function(detproxy_add_version_info target file_name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(DETPROXY_RC_FILE_TYPE VFT_APP)
  else()
    set(DETPROXY_RC_FILE_TYPE VFT_DLL)
  endif()
  set(DETPROXY_RC_FILE_NAME ${file_name})
  set(DETPROXY_RC_DESCRIPTION "${description}")
  get_filename_component(DETPROXY_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # CMake's MinGW link rules write the image version from the VERSION property (0.0 without
  # one) after the link options; that property would also rename an executable and link its
  # name to it. The libraries' place on the line comes after the rule's: ld takes the last.
  target_link_libraries(${target} PRIVATE
    -Wl,--major-image-version,${DETPROXY_VERSION_MAJOR},--minor-image-version,${DETPROXY_VERSION_MINOR})
endfunction()

if(WIN32)
  install(FILES ${DETPROXY_GENERATED_INCLUDE}/detproxy/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/detproxy)
endif()
