# Installs the build as an SDK into <build>/consumer/sdk, configures and builds this folder's
# project against it with the build's toolchain, and runs it under Wine against the installed
# simulator for a fresh work directory.
# Run as: cmake -DBUILD_DIR=... -DTOOLCHAIN=... -DGENERATOR=... -DMAKE_PROGRAM=... -DEMULATOR=...
#         -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/consumer)
set(sdk ${root}/sdk)
set(bin ${root}/build)
set(work ${root}/work)
file(REMOVE_RECURSE ${root})

include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)

step(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${sdk})
step(configure ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${bin} -G ${GENERATOR}
     -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
     -DCMAKE_BUILD_TYPE=Release -DDetProxy_DIR=${sdk}/lib/cmake/DetProxy)
step(build ${CMAKE_COMMAND} --build ${bin})

file(MAKE_DIRECTORY ${work})
string(REPLACE "/" "\\" windows_work "Z:${work}")
execute_process(COMMAND ${EMULATOR} ${bin}/detproxy_consumer.exe ${windows_work}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "run:\n${out}")
if(NOT rc EQUAL 0)
  set(log "(none)")
  if(EXISTS ${work}/Proxy.Log)
    file(READ ${work}/Proxy.Log log)
  endif()
  message(FATAL_ERROR "the consumer failed (${rc}); its proxy's log:\n${log}")
endif()
