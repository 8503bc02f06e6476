# How the SDK's binaries are installed, for either width: stripped, with their debug information
# beside them, and the DLL's import library in the form that every Windows linker reads.

find_program(DETPROXY_DLLTOOL llvm-dlltool REQUIRED)

# Strips the installed file of <target> in <destination> and keeps its debug information in
# "<file>.debug" beside it, which the file names in its .gnu_debuglink section (with a checksum),
# so a debugger pointed at the SDK finds it. The objcopy is the toolchain's own.
function(detproxy_install_stripped target destination)
  set(file "${destination}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    set(DETPROXY_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(DETPROXY_INSTALLED \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/strip_installed.cmake\")")
endfunction()

# Makes the import library of the DLL <target> from <def> and installs it into <destination> as
# <target>.lib. It is the short form that link.exe writes, which lld-link and GNU ld read too;
# the one GNU ld writes lacks the safe exception handler marks that a 32-bit Microsoft-ABI link
# with /SAFESEH (lld-link's default) requires, and without which link.exe drops the program's
# table of safe handlers.
function(detproxy_install_import_library target def destination)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  set(library ${CMAKE_BINARY_DIR}/import-library/${target}.lib)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/import-library
    COMMAND ${DETPROXY_DLLTOOL} -m ${machine} -d ${def} -l ${library}
    DEPENDS ${def} VERBATIM)
  add_custom_target(${target}_import_library ALL DEPENDS ${library})
  install(FILES ${library} DESTINATION ${destination})
endfunction()
