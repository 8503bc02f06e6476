# Installs the SDK of both widths (every tree of SDK_TREES) into <build>/sdk-files/sdk and checks
# what a developer looks for beside the code: every shipped binary (and the 32-bit detctl of the
# build) carries the build's version in its version resource, read back by the windres of its
# width, and in its image version, read by its objdump; include/detproxy/version.h holds the same
# numbers; README, LICENSE, CHANGELOG, the guides and the HTML API reference are there.
# Run as: cmake -DBUILD_DIR=... -DSDK_TREES=tree|tree -DVERSION=M.m.p -DOBJDUMP=... -DWINDRES=...
#         -DOBJDUMP_X64=... -DWINDRES_X64=... -P check_versions_and_docs.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/sdk-files)
set(sdk ${root}/sdk)
file(REMOVE_RECURSE ${root})
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
string(REPLACE "|" ";" trees "${SDK_TREES}")
foreach(tree ${trees})
  step("install ${tree}" ${CMAKE_COMMAND} --install ${tree} --prefix ${sdk})
endforeach()

string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
set(failures "")
function(fail text)
  set(failures "${failures}\n  ${text}" PARENT_SCOPE)
endfunction()

function(check_binary binary objdump windres)
  get_filename_component(name ${binary} NAME)
  if(NOT EXISTS ${binary})
    fail("${binary}: missing")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${objdump} -p ${binary} OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "MajorImageVersion[ \t]+${major}\n" OR
     NOT headers MATCHES "MinorImageVersion[ \t]+${minor}\n")
    string(REGEX MATCH "MajorImageVersion[^\n]*\nMinorImageVersion[^\n]*" found "${headers}")
    fail("${name}: image version is not ${major}.${minor}: ${found}")
  endif()
  execute_process(COMMAND ${windres} -i ${binary} -O rc RESULT_VARIABLE rc
                  OUTPUT_VARIABLE resources ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    fail("${name}: windres cannot read its resources (${rc}): ${error}")
  endif()
  foreach(line "FILEVERSION ${major}, ${minor}, ${patch}, 0"
               "PRODUCTVERSION ${major}, ${minor}, ${patch}, 0"
               "VALUE \"FileVersion\", \"${VERSION}\""
               "VALUE \"ProductVersion\", \"${VERSION}\""
               "VALUE \"ProductName\", \"DetProxy SDK\""
               "VALUE \"OriginalFilename\", \"${name}\""
               "VALUE \"FileDescription\", \"")
    string(FIND "${resources}" "${line}" at)
    if(at EQUAL -1)
      fail("${name}: its version resource lacks ${line}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(binary DetProxy.dll Davrel.exe KelSys.dll DetRecord.dll)
  check_binary(${sdk}/bin/x86/${binary} ${OBJDUMP} ${WINDRES})
endforeach()
foreach(binary DetProxy.dll Davrel.exe DetRecord.dll)
  check_binary(${sdk}/bin/x64/${binary} ${OBJDUMP_X64} ${WINDRES_X64})
endforeach()
# The 32-bit Davrel.exe in bin/x64, read by the 64-bit tools: it is checked in bin/x86.
check_binary(${sdk}/bin/x64/detctl.exe ${OBJDUMP_X64} ${WINDRES_X64})
list(GET trees 0 x86_tree)
check_binary(${x86_tree}/bin/detctl.exe ${OBJDUMP} ${WINDRES})

file(READ ${sdk}/include/detproxy/version.h header)
foreach(line "#define DETPROXY_VERSION_MAJOR ${major}\n" "#define DETPROXY_VERSION_MINOR ${minor}\n"
             "#define DETPROXY_VERSION_PATCH ${patch}\n"
             "#define DETPROXY_VERSION_STRING \"${VERSION}\"\n")
  string(FIND "${header}" "${line}" at)
  if(at EQUAL -1)
    fail("include/detproxy/version.h lacks ${line}")
  endif()
endforeach()
file(READ ${sdk}/include/detproxy/detproxy.h header)
if(NOT header MATCHES "#include \"detproxy/version.h\"")
  fail("detproxy.h does not include detproxy/version.h")
endif()

foreach(entry README.md LICENSE CHANGELOG.md docs/using.md docs/detctl.md docs/api/index.html)
  if(NOT EXISTS ${sdk}/${entry})
    fail("the SDK lacks ${entry}")
  endif()
endforeach()
# The reference documents the interface, not only its source: every method of IDetector and
# every export the installed header declares has its description on its page.
set(api ${sdk}/docs/api)
file(READ ${sdk}/include/detproxy/detproxy.h header)
string(REGEX MATCHALL "virtual [^;(]*[ *]([A-Za-z0-9_]+)\\(" methods "${header}")
string(REGEX MATCHALL "DETPROXY_API [^;(]*DETPROXY_CDECL ([A-Za-z0-9_]+)\\(" exports "${header}")
function(check_documented page declarations prefix)
  list(LENGTH declarations count)
  if(count LESS 4)
    fail("detproxy.h: only ${count} declarations of ${prefix} found")
  endif()
  if(NOT EXISTS ${page})
    fail("the API reference has no page ${page}")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  endif()
  file(READ ${page} html)
  message(STATUS "${page}: ${count} declarations of ${prefix}")
  foreach(declaration ${declarations})
    string(REGEX REPLACE ".*[ *]([A-Za-z0-9_]+)\\($" "\\1" name "${declaration}")
    # The member's row, then the row of its description.
    if(NOT html MATCHES ">${name}</[ab]> \\([^\n]*\n<tr class=\"memdesc:")
      fail("the API reference does not describe ${prefix}${name}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
check_documented(${api}/classIDetector.html "${methods}" "IDetector::")
check_documented(${api}/detproxy_8h.html "${exports}" "")

if(failures)
  message(FATAL_ERROR "the installed SDK:${failures}")
endif()
message(STATUS "every binary carries ${VERSION}; the SDK holds its documents")
