# libtiff as a static library for the target, built from Debian's tiff source package that
# scripts/setup extracted. Codecs: none but uncompressed and deflate (through zlib): every other
# codec's source stays out and its tag reads as not configured.

set(DETPROXY_TIFF_SRC ${DETPROXY_CACHE}/tiff CACHE PATH "libtiff sources (Debian's tiff)")
if(NOT EXISTS ${DETPROXY_TIFF_SRC}/libtiff/tiffio.h)
  message(FATAL_ERROR "libtiff sources missing in ${DETPROXY_TIFF_SRC}: run scripts/setup")
endif()
# In a function: the configured headers read plain variable names that stay out of the project.
function(detproxy_add_tiff src_root)
  set(_tiff ${src_root}/libtiff)
  # The values libtiff's own build works out, for this one target; everything not set here is
  # left undefined in the configured headers.
  file(STRINGS ${src_root}/VERSION _tiff_version LIMIT_COUNT 1)
  set(PACKAGE_NAME LibTIFF)
  set(PACKAGE_VERSION ${_tiff_version})
  set(PACKAGE_STRING "LibTIFF ${_tiff_version}")
  set(PACKAGE_TARNAME tiff)
  math(EXPR _size_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(SIZEOF_SIZE_T ${CMAKE_SIZEOF_VOID_P})
  set(TIFF_SSIZE_T int${_size_bits}_t)
  foreach(bits 8 16 32 64)
    set(TIFF_INT${bits}_T int${bits}_t)
    set(TIFF_UINT${bits}_T uint${bits}_t)
  endforeach()
  set(HOST_FILLORDER FILLORDER_LSB2MSB)
  set(HOST_BIG_ENDIAN 0)
  set(HAVE_IEEEFP 1)
  set(HAVE_ASSERT_H 1)
  set(HAVE_FCNTL_H 1)
  set(HAVE_IO_H 1)
  set(HAVE_SYS_TYPES_H 1)
  set(HAVE_UNISTD_H 1)
  set(STRIP_SIZE_DEFAULT 8192)
  set(STRIPCHOP_DEFAULT 1)
  set(TIFF_MAX_DIR_COUNT 1048576)
  set(SUBIFD_SUPPORT 1)
  set(DEFAULT_EXTRASAMPLE_AS_ALPHA 1)
  set(ZIP_SUPPORT 1)

  # tiffconf.h is public, tif_config.h only for the library's own sources.
  configure_file(${_tiff}/tiffconf.h.cmake.in ${CMAKE_BINARY_DIR}/tiff/include/tiffconf.h @ONLY)
  configure_file(${_tiff}/tif_config.h.cmake.in ${CMAKE_BINARY_DIR}/tiff/private/tif_config.h @ONLY)

  # tif_unix.c: file I/O through the C runtime, which the public header assumes on Windows
  # unless a client defines USE_WIN32_FILEIO (and with it includes <windows.h>).
  add_library(tiff STATIC)
  foreach(part aux close codec color compress dir dirinfo dirread dirwrite dumpmode error extension
              flush getimage hash_set open predict print read strip swab tile unix version warning
              write zip)
    target_sources(tiff PRIVATE ${_tiff}/tif_${part}.c)
  endforeach()
  target_include_directories(tiff SYSTEM PUBLIC ${_tiff} ${CMAKE_BINARY_DIR}/tiff/include)
  target_include_directories(tiff PRIVATE ${CMAKE_BINARY_DIR}/tiff/private)
  target_link_libraries(tiff PRIVATE ZLIB::ZLIB)
  target_compile_options(tiff PRIVATE -w)
endfunction()

detproxy_add_tiff(${DETPROXY_TIFF_SRC})
