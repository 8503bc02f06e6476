# Installs the SDK of both widths (every tree of SDK_TREES) into <build>/stripped/sdk and checks
# every binary of its bin/x86 and bin/x64:
# no debug sections left in it, a .gnu_debuglink naming "<file>.debug" beside it with the right
# checksum, and that file holding the debug information of our own sources (their compile units,
# or the line tables of the units that batches of them were compiled in).
# Run as: cmake -DBUILD_DIR=... -DSDK_TREES=tree|tree -DSOURCE_DIR=... -DOBJDUMP=...
#         -DOBJDUMP_X64=... -P check_stripped.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/stripped)
set(sdk ${root}/sdk)
file(REMOVE_RECURSE ${root})

set(failures "")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
function(fail text)
  set(failures "${failures}\n  ${text}" PARENT_SCOPE)
endfunction()

# Checks the binaries of <folder> with <objdump>, the one of their width.
function(check_folder folder objdump)
  file(GLOB binaries ${folder}/*.dll ${folder}/*.exe)
  if(NOT EXISTS ${folder}/DetProxy.dll)
    fail("${folder}: no DetProxy.dll")
  endif()
  foreach(binary ${binaries})
    get_filename_component(name ${binary} NAME)
    execute_process(COMMAND ${objdump} -h ${binary} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.debug_[a-z_]+")
      fail("${name} still holds ${CMAKE_MATCH_0}")
    endif()
    if(NOT EXISTS ${binary}.debug)
      fail("${name}: no ${name}.debug beside it")
      continue()
    endif()
    # objdump follows the link only to a file of that name whose checksum matches.
    execute_process(COMMAND ${objdump} --dwarf=follow-links --dwarf-depth=1 -Wi ${binary}
                    OUTPUT_VARIABLE units ERROR_VARIABLE warnings)
    if(NOT units MATCHES "loaded from [^\n]*${name}\\.debug" OR warnings MATCHES "CRC")
      fail("${name}: its debug link does not lead to ${name}.debug: ${warnings}")
      continue()
    endif()
    if(NOT units MATCHES "DW_AT_name[^\n]*${source_pattern}/")
      # A unit compiled from a batch of sources (a unity build) is named after the batch's file
      # in the build tree: its line tables name the sources themselves.
      execute_process(COMMAND ${objdump} --dwarf=follow-links -Wl ${binary}
                      COMMAND grep -m 1 -F "${SOURCE_DIR}/"
                      OUTPUT_VARIABLE lines ERROR_QUIET)
      if(lines STREQUAL "")
        fail("${name}.debug holds no compile unit or line table of ${SOURCE_DIR}")
      endif()
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
string(REPLACE "|" ";" trees "${SDK_TREES}")
foreach(tree ${trees})
  step("install ${tree}" ${CMAKE_COMMAND} --install ${tree} --prefix ${sdk})
endforeach()
check_folder(${sdk}/bin/x86 ${OBJDUMP})
check_folder(${sdk}/bin/x64 ${OBJDUMP_X64})
if(failures)
  message(FATAL_ERROR "the installed binaries:${failures}")
endif()
