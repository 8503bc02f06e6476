# The recording library's dependencies, built for the target from the Debian source packages
# that scripts/setup extracted: LZ4 and the bitshuffle filter for both widths (the chunk encoder),
# HDF5 for the 64-bit tree only (the SDK's detctl), where it costs one external build.

set(DETPROXY_LZ4_SRC ${DETPROXY_CACHE}/lz4 CACHE PATH "LZ4 sources (Debian's lz4)")
set(DETPROXY_BITSHUFFLE_SRC ${DETPROXY_CACHE}/bitshuffle
    CACHE PATH "bitshuffle filter sources (Debian's hdf5-filter-plugin)")
set(DETPROXY_HDF5_SRC ${DETPROXY_CACHE}/hdf5 CACHE PATH "HDF5 sources (Debian's hdf5)")
foreach(_probe ${DETPROXY_LZ4_SRC}/lib/lz4.c ${DETPROXY_BITSHUFFLE_SRC}/bitshuffle.c
               ${DETPROXY_HDF5_SRC}/src/H5Dchunk.c)
  if(NOT EXISTS ${_probe})
    message(FATAL_ERROR "${_probe} missing: run scripts/setup")
  endif()
endforeach()

# The block format alone: bitshuffle needs nothing else of LZ4 (no frames, no HC).
add_library(lz4 STATIC ${DETPROXY_LZ4_SRC}/lib/lz4.c)
target_include_directories(lz4 SYSTEM PUBLIC ${DETPROXY_LZ4_SRC}/lib)
target_compile_options(lz4 PRIVATE -w -O3)

# Bitshuffle itself; its HDF5 filter is a separate target, only where HDF5 is built.
add_library(bitshuffle STATIC ${DETPROXY_BITSHUFFLE_SRC}/bitshuffle.c)
target_include_directories(bitshuffle SYSTEM PUBLIC ${DETPROXY_BITSHUFFLE_SRC})
target_link_libraries(bitshuffle PUBLIC lz4)
target_compile_options(bitshuffle PRIVATE -w -O3)

if(DETPROXY_ARCH STREQUAL "x64")
  include(ExternalProject)
  # HDF5's own CMake, the C library alone, static, with deflate (zlib). Its generator programs
  # (H5detect, H5make_libsettings) run under Wine in the suite's prefix, created first so that
  # they never race to make it.
  set(_h5 ${CMAKE_BINARY_DIR}/hdf5)
  set(_h5_prefix ${DETPROXY_X86_BUILD}/wineprefix)
  # MinGW has <unistd.h> but no <sys/wait.h>, which H5private.h includes beside it: an empty one
  # on the library's include path instead of a change to Debian's sources.
  file(WRITE ${_h5}/shim/sys/wait.h "/* MinGW has no sys/wait.h; HDF5 uses none of it on Windows */\n")
  # MinGW's 64-bit winnt.h includes <x86intrin.h>, every x86 intrinsic up to AVX-512: 60,000 lines
  # that took 0.3 s of each of HDF5's 308 sources, more than half of its build. HDF5 uses none of
  # them (its objects come out byte for byte the same without), and winnt.h's own fence and pause
  # macros come from <emmintrin.h>, which it includes as well.
  file(WRITE ${_h5}/shim/x86intrin.h "/* HDF5 uses no x86 intrinsics: see cmake/recording_deps.cmake */\n")
  set(_h5_lib ${_h5}/install/lib/libhdf5.a)
  set(_h5_env ${CMAKE_COMMAND} -E env WINEPREFIX=${_h5_prefix} DETPROXY_BUILD=${DETPROXY_X86_BUILD})
  ExternalProject_Add(hdf5_build
    SOURCE_DIR ${DETPROXY_HDF5_SRC}
    BINARY_DIR ${_h5}/build
    INSTALL_DIR ${_h5}/install
    CONFIGURE_COMMAND ${_h5_env} ${CMAKE_COMMAND} -G Ninja -S <SOURCE_DIR> -B <BINARY_DIR>
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      "-DCMAKE_C_FLAGS=-isystem ${_h5}/shim -w"
      # Optimised as Debian builds it (CMake's Release would take -O3).
      "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
      -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_TESTING=OFF
      -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF -DHDF5_BUILD_EXAMPLES=OFF
      -DHDF5_BUILD_HL_LIB=OFF -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF
      -DHDF5_BUILD_JAVA=OFF -DHDF5_BUILD_DOC=OFF -DHDF5_ENABLE_SZIP_SUPPORT=OFF
      -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DZLIB_USE_EXTERNAL=OFF -DHDF5_ALLOW_EXTERNAL_SUPPORT=NO
      -DHDF5_DISABLE_COMPILER_WARNINGS=ON -DHDF5_INSTALL_NO_DEVELOPMENT=OFF
    BUILD_COMMAND ${_h5_env} ${CMAKE_COMMAND} --build <BINARY_DIR>
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR>
    BUILD_BYPRODUCTS ${_h5_lib}
    USES_TERMINAL_BUILD ON)
  ExternalProject_Add_Step(hdf5_build wineprefix
    COMMAND sh -c "test -f '${_h5_prefix}/system.reg' || WINEPREFIX='${_h5_prefix}' '${PROJECT_SOURCE_DIR}/cmake/wine-run' wineboot --init >/dev/null 2>&1 || true"
    DEPENDERS configure)
  file(MAKE_DIRECTORY ${_h5}/install/include)
  add_library(hdf5 STATIC IMPORTED GLOBAL)
  set_target_properties(hdf5 PROPERTIES IMPORTED_LOCATION ${_h5_lib})
  target_include_directories(hdf5 SYSTEM INTERFACE ${_h5}/install/include)
  target_link_libraries(hdf5 INTERFACE ZLIB::ZLIB shlwapi)
  add_dependencies(hdf5 hdf5_build)

  # The filter compiled into the program and registered by it: no plug-in path to set.
  add_library(bitshuffle_h5filter STATIC ${DETPROXY_BITSHUFFLE_SRC}/bshuf_h5filter.c)
  target_link_libraries(bitshuffle_h5filter PUBLIC bitshuffle hdf5)
  target_compile_options(bitshuffle_h5filter PRIVATE -w)
  set(DETPROXY_HAVE_HDF5 ON)
else()
  set(DETPROXY_HAVE_HDF5 OFF)
endif()
