# Boost headers staged for the cross compiler, Boost.Thread built for the target from the
# source that scripts/setup extracted (its Win32 or its pthread half), and GoogleTest from
# Debian's sources. For the command-line tool: CLI11 and the JSON headers staged the same way,
# zlib for the target, libtiff and libzmq built from source.

set(_versions ${CMAKE_CURRENT_LIST_DIR}/versions.env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_versions})
file(STRINGS ${_versions} DETPROXY_BOOST_VERSION REGEX "^BOOST_VERSION=")
string(REPLACE "BOOST_VERSION=" "" DETPROXY_BOOST_VERSION "${DETPROXY_BOOST_VERSION}")
# The headers' BOOST_LIB_VERSION: major_minor.
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\..*$" "\\1_\\2" DETPROXY_BOOST_VERSION_TAG
       "${DETPROXY_BOOST_VERSION}")

if(DEFINED ENV{DETPROXY_CACHE})
  set(_cache $ENV{DETPROXY_CACHE})
else()
  set(_cache ${PROJECT_SOURCE_DIR}/.cache)
endif()
set(DETPROXY_CACHE ${_cache} CACHE PATH "scripts/setup's download cache")
set(DETPROXY_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers (libboost-dev)")
set(DETPROXY_BOOST_THREAD_SRC ${DETPROXY_CACHE}/boost-thread-${DETPROXY_BOOST_VERSION})

if(NOT EXISTS ${DETPROXY_BOOST_HEADERS}/version.hpp)
  message(FATAL_ERROR "Boost headers not found in ${DETPROXY_BOOST_HEADERS}: run scripts/setup")
endif()
file(STRINGS ${DETPROXY_BOOST_HEADERS}/version.hpp _boost_lib_version
     REGEX "^#define BOOST_LIB_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _boost_lib_version "${_boost_lib_version}")
if(NOT _boost_lib_version STREQUAL DETPROXY_BOOST_VERSION_TAG)
  message(FATAL_ERROR "Boost headers are version ${_boost_lib_version}, but Boost.Thread is built "
                      "from the ${DETPROXY_BOOST_VERSION_TAG} sources: install libboost-dev of "
                      "Debian 12 or run scripts/setup")
endif()
set(_bt ${DETPROXY_BOOST_THREAD_SRC}/libs/thread/src)
if(WIN32)
  set(_bt_sources ${_bt}/win32/thread.cpp ${_bt}/win32/tss_pe.cpp
                  ${_bt}/win32/thread_primitives.cpp)
else()
  set(_bt_sources ${_bt}/pthread/thread.cpp ${_bt}/pthread/once.cpp)
endif()
list(APPEND _bt_sources ${_bt}/future.cpp)
foreach(_source ${_bt_sources})
  if(NOT EXISTS ${_source})
    message(FATAL_ERROR "Boost.Thread source ${_source} missing: run scripts/setup")
  endif()
endforeach()

# A host header library's own folder, staged as <stage>/<name> and given to the cross
# compiler as an interface target: /usr/include itself would put the host's C headers before
# MinGW's.
function(detproxy_stage_headers target folder name)
  set(stage ${CMAKE_BINARY_DIR}/staged/${target})
  if(NOT EXISTS ${stage}/${name})
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${folder} ${stage}/${name} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${stage})
endfunction()

detproxy_stage_headers(boost_headers ${DETPROXY_BOOST_HEADERS} boost)
target_compile_definitions(boost_headers INTERFACE BOOST_ALL_NO_LIB BOOST_CHRONO_HEADER_ONLY
                                                   BOOST_THREAD_USE_LIB)

add_library(boost_thread STATIC ${_bt_sources})
target_link_libraries(boost_thread PUBLIC boost_headers)
target_compile_definitions(boost_thread PRIVATE BOOST_THREAD_BUILD_LIB)
target_compile_options(boost_thread PRIVATE -w)

if(DETPROXY_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Optimised lightly, as the tests' own code is (tests/CMakeLists.txt).
  target_compile_options(gtest PRIVATE -Og -g1)
endif()

# ---- The command-line tool's dependencies: the tool is built for Windows only ----
if(WIN32)
  set(DETPROXY_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11 headers (libcli11-dev)")
  if(NOT EXISTS ${DETPROXY_CLI11_HEADERS}/CLI.hpp)
    message(FATAL_ERROR "CLI11 headers not found in ${DETPROXY_CLI11_HEADERS}: run scripts/setup")
  endif()
  detproxy_stage_headers(cli11 ${DETPROXY_CLI11_HEADERS} CLI)

  # JSON for detctl's --json output and for the tests that read it back.
  set(DETPROXY_NLOHMANN_HEADERS /usr/include/nlohmann CACHE PATH "JSON headers (nlohmann-json3-dev)")
  if(NOT EXISTS ${DETPROXY_NLOHMANN_HEADERS}/json.hpp)
    message(FATAL_ERROR "JSON headers not found in ${DETPROXY_NLOHMANN_HEADERS}: run scripts/setup")
  endif()
  detproxy_stage_headers(nlohmann_json ${DETPROXY_NLOHMANN_HEADERS} nlohmann)

  # libz-mingw-w64-dev, linked in: a zlib1.dll beside the tool is one more file to ship.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB)
  if(NOT ZLIB_FOUND)
    message(FATAL_ERROR "zlib for the target not found: run scripts/setup")
  endif()

  include(${CMAKE_CURRENT_LIST_DIR}/tiff.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/recording_deps.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/zeromq.cmake)
endif()
