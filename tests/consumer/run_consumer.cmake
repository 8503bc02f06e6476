# A client project built against the installed SDK as a client developer builds theirs, for the
# width of the build's toolchain, and run under Wine:
#  1. the SDK laid out by the one command the README gives, `cmake --install <32-bit tree>`
#     (which also installs the 64-bit tree), into <build>/consumer/<name>/sdk;
#  2. the project configured and built with find_package against it;
#  3. its program may import system DLLs, DetProxy.dll and DetRecord.dll only, and runs in a folder holding
#     what the project placed beside it, with WINEPATH cleared: MinGW's runtime DLLs are out of
#     reach, as on a Windows machine (CONTROL_DIR builds a program that needs them and must fail
#     to start there, which shows that they are).
# PROJECT_DIR is the project's folder and PROGRAM its executable's name; or README names the
# README whose block after "<!-- snippet: consumer-cmake -->" is the project's build, verbatim,
# for a target `app` made of README_SOURCE. The program runs with a fresh work directory and
# ARGS after it; CHECK names a script that /usr/bin/python3 runs after it, with the work
# directory, a file of the program's output and ARGS, to check what it made.
# Run as: cmake -DBUILD_DIR=... -DSDK_TREE=... -DNAME=... (-DPROJECT_DIR=... -DPROGRAM=... |
#         -DREADME=... -DREADME_SOURCE=...) [-DARGS=a|b] [-DCONTROL_DIR=...] -DTOOLCHAIN=...
#         -DGENERATOR=... -DMAKE_PROGRAM=... -DEMULATOR=... -DOBJDUMP=... -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/consumer/${NAME})
set(sdk ${root}/sdk)
set(bin ${root}/build)
set(work ${root}/work)
file(REMOVE_RECURSE ${root})

include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)

step("cmake --install ${SDK_TREE}" ${CMAKE_COMMAND} --install ${SDK_TREE} --prefix ${sdk})
foreach(half x86 x64)
  foreach(entry bin/${half}/DetProxy.dll lib/${half}/DetProxy.lib
                lib/cmake/DetProxy/DetProxyTargets-${half}.cmake)
    if(NOT EXISTS ${sdk}/${entry})
      message(FATAL_ERROR "the one install lacks ${entry}")
    endif()
  endforeach()
endforeach()

if(README)
  # The README's block as it stands, after a project of the README's own first program.
  file(READ ${README} text)
  string(FIND "${text}" "<!-- snippet: consumer-cmake -->" at)
  if(at LESS 0)
    message(FATAL_ERROR "${README} has no <!-- snippet: consumer-cmake --> marker")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  if(NOT text MATCHES "\n```[a-z]*\n(.*)")
    message(FATAL_ERROR "no fenced block after the marker in ${README}")
  endif()
  set(text "${CMAKE_MATCH_1}")
  string(FIND "${text}" "\n```" end)
  string(SUBSTRING "${text}" 0 ${end} snippet)
  set(PROJECT_DIR ${root}/readme)
  set(PROGRAM app)
  file(WRITE ${PROJECT_DIR}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(readme_client LANGUAGES CXX)\n"
       "add_executable(app [[${README_SOURCE}]])\n${snippet}\n")
  message(STATUS "the README's block:\n${snippet}")
endif()

step(configure ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${bin} -G ${GENERATOR}
     -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
     -DCMAKE_BUILD_TYPE=Release -DDetProxy_DIR=${sdk}/lib/cmake/DetProxy)
step(build ${CMAKE_COMMAND} --build ${bin})

# The DLLs a program imports, lower case.
function(imported_dlls exe out)
  execute_process(COMMAND ${OBJDUMP} -p ${exe} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${exe}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  list(TRANSFORM names REPLACE "DLL Name: " "")
  list(TRANSFORM names STRIP)
  list(TRANSFORM names TOLOWER)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(system kernel32.dll user32.dll shell32.dll winmm.dll msvcrt.dll advapi32.dll ntdll.dll)
set(exe ${bin}/${PROGRAM}.exe)
imported_dlls(${exe} dlls)
foreach(dll ${dlls})
  if(NOT dll IN_LIST system AND NOT dll STREQUAL "detproxy.dll" AND NOT dll STREQUAL "detrecord.dll")
    message(FATAL_ERROR "${PROGRAM}.exe imports ${dll}, which a Windows machine does not have")
  endif()
endforeach()
message(STATUS "${PROGRAM}.exe imports ${dlls}")

# Wine looks for a DLL in the program's folder, the current folder, the prefix's system folders
# and the PATH (the prefix's and WINEPATH's): the program runs from a folder of its own, with
# WINEPATH cleared; the prefix holds no MinGW DLL.
set(run env -u WINEPATH ${EMULATOR})
if(CONTROL_DIR)
  step("control: configure" ${CMAKE_COMMAND} -S ${CONTROL_DIR} -B ${root}/control -G ${GENERATOR}
       -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -DCMAKE_BUILD_TYPE=Release)
  step("control: build" ${CMAKE_COMMAND} --build ${root}/control)
  imported_dlls(${root}/control/needs_runtime.exe control)
  list(FILTER control INCLUDE REGEX "^lib")
  if(NOT control)
    message(FATAL_ERROR "the control program imports no MinGW runtime DLL: it shows nothing")
  endif()
  execute_process(COMMAND ${run} ${root}/control/needs_runtime.exe WORKING_DIRECTORY ${root}/control
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR out MATCHES "needs_runtime: ran")
    message(FATAL_ERROR "a program that needs ${control} started here: they are within reach, "
                        "so this run shows nothing of a Windows machine without them")
  endif()
  message(STATUS "control: a program that needs ${control} does not start here (${rc})")
endif()

file(MAKE_DIRECTORY ${work})
string(REPLACE "/" "\\" windows_work "Z:${work}")
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${run} ${exe} ${windows_work} ${args} WORKING_DIRECTORY ${bin}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "run:\n${out}")
if(NOT rc EQUAL 0)
  set(log "(none)")
  if(EXISTS ${work}/Proxy.Log)
    file(READ ${work}/Proxy.Log log)
  endif()
  message(FATAL_ERROR "${PROGRAM} failed (${rc}); its proxy's log:\n${log}")
endif()
if(CHECK)
  file(WRITE ${root}/run.txt "${out}")
  execute_process(COMMAND /usr/bin/python3 ${CHECK} ${work} ${root}/run.txt ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE checked ERROR_VARIABLE checked)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "what ${PROGRAM} made is wrong:\n${checked}")
  endif()
  message(STATUS "checked: ${checked}")
endif()
