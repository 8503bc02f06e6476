# libzmq as a static library for the target, built from Debian's zeromq3 source package that
# scripts/setup extracted, by its own CMake in a project of its own (its global flags and
# install rules stay out of ours); cppzmq's header-only binding from Debian's cppzmq-dev. Only
# the library: no tests, tools, documentation, CURVE (the stream is not encrypted) or drafts.

set(DETPROXY_ZMQ_SRC ${DETPROXY_CACHE}/zeromq CACHE PATH "libzmq sources (Debian's zeromq3)")
if(NOT EXISTS ${DETPROXY_ZMQ_SRC}/include/zmq.h)
  message(FATAL_ERROR "libzmq sources missing in ${DETPROXY_ZMQ_SRC}: run scripts/setup")
endif()
set(DETPROXY_CPPZMQ_HEADER /usr/include/zmq.hpp CACHE FILEPATH "cppzmq's header (cppzmq-dev)")
if(NOT EXISTS ${DETPROXY_CPPZMQ_HEADER})
  message(FATAL_ERROR "cppzmq's zmq.hpp not found at ${DETPROXY_CPPZMQ_HEADER}: run scripts/setup")
endif()

include(ExternalProject)
set(_zmq_prefix ${CMAKE_BINARY_DIR}/zeromq)
set(_zmq_lib ${_zmq_prefix}/lib/libzmq.a)
# _WIN32_WINNT comes from CMAKE_SYSTEM_VERSION (empty otherwise); 4.3.4's IPC transport does
# not build for MinGW.
ExternalProject_Add(zeromq_build
  SOURCE_DIR ${DETPROXY_ZMQ_SRC}
  BINARY_DIR ${CMAKE_BINARY_DIR}/zeromq-build
  INSTALL_DIR ${_zmq_prefix}
  CMAKE_ARGS -G Ninja
             -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
             -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
             -DCMAKE_INSTALL_LIBDIR=lib
             -DCMAKE_SYSTEM_VERSION=10.0
             -DZMQ_HAVE_IPC=OFF
             -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DBUILD_TESTS=OFF -DZMQ_BUILD_TESTS=OFF
             -DWITH_PERF_TOOL=OFF -DWITH_DOCS=OFF -DENABLE_CURVE=OFF -DWITH_LIBSODIUM=OFF
             -DENABLE_DRAFTS=OFF -DENABLE_WS=OFF -DENABLE_CPACK=OFF -DENABLE_PRECOMPILED=OFF
             -DLIBZMQ_PEDANTIC=OFF -DWITH_LIBBSD=OFF
             # Its own build, which the project's options do not reach.
             "-DCMAKE_CXX_FLAGS=-g -w ${DETPROXY_NO_COLD_PARTS}"
             "-DCMAKE_C_FLAGS=-g -w ${DETPROXY_NO_COLD_PARTS}"
             # Optimised as Debian builds it; in batches of sources, which cuts its build to a
             # fifth: each of its sources includes the same large header of system headers.
             "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
             -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
  BUILD_BYPRODUCTS ${_zmq_lib}
  UPDATE_COMMAND ""
  USES_TERMINAL_BUILD OFF)

file(MAKE_DIRECTORY ${_zmq_prefix}/include)
add_library(zmq STATIC IMPORTED GLOBAL)
set_target_properties(zmq PROPERTIES IMPORTED_LOCATION ${_zmq_lib})
target_include_directories(zmq SYSTEM INTERFACE ${_zmq_prefix}/include)
target_compile_definitions(zmq INTERFACE ZMQ_STATIC)
target_link_libraries(zmq INTERFACE ws2_32 iphlpapi)
add_dependencies(zmq zeromq_build)

# zmq.hpp alone, staged: /usr/include would also give the host's zmq.h.
set(_cppzmq_stage ${CMAKE_BINARY_DIR}/staged/cppzmq)
file(MAKE_DIRECTORY ${_cppzmq_stage})
file(CREATE_LINK ${DETPROXY_CPPZMQ_HEADER} ${_cppzmq_stage}/zmq.hpp SYMBOLIC)
add_library(cppzmq INTERFACE)
target_include_directories(cppzmq SYSTEM INTERFACE ${_cppzmq_stage})
target_link_libraries(cppzmq INTERFACE zmq)
