# Zips the SDK with cpack as a release does, checks that the zip holds both widths where the
# package and each proxy look for them, unpacks it and runs its 64-bit detctl against the
# simulator beside it.
# Run as: cmake -DBUILD_DIR=... -DEMULATOR=... -P check_package.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${root}/packages
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB zip ${root}/packages/*.zip)
list(LENGTH zip count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} zips: ${zip}")
endif()
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${root}/unpacked)
file(GLOB sdk LIST_DIRECTORIES true ${root}/unpacked/*)

foreach(entry bin/x86/DetProxy.dll bin/x86/Davrel.exe bin/x86/KelSys.dll
              bin/x64/DetProxy.dll bin/x64/Davrel.exe bin/x64/detctl.exe
              lib/x86/DetProxy.lib lib/x64/DetProxy.lib
              bin/x86/DetRecord.dll bin/x64/DetRecord.dll lib/x86/DetRecord.lib lib/x64/DetRecord.lib
              include/detproxy/record.h
              lib/x86/libdetector_contract.a lib/x64/libdetector_contract.a
              lib/cmake/DetProxy/DetProxyConfig.cmake
              lib/cmake/DetProxy/DetProxyTargets-x86.cmake
              lib/cmake/DetProxy/DetProxyTargets-x64.cmake
              include/detproxy/detproxy.h include/detproxy/version.h include/davrel/records.h
              README.md LICENSE CHANGELOG.md docs/using.md docs/api/index.html)
  if(NOT EXISTS ${sdk}/${entry})
    message(FATAL_ERROR "the zip lacks ${entry}")
  endif()
endforeach()
# The SDK's tool is the 64-bit one: its PE signature is followed by machine 0x8664.
file(READ ${sdk}/bin/x64/detctl.exe head LIMIT 4096 HEX)
if(NOT head MATCHES "504500006486")
  message(FATAL_ERROR "bin/x64/detctl.exe is no x86-64 program")
endif()

execute_process(COMMAND ${EMULATOR} ${sdk}/bin/x64/detctl.exe get ExposureTime
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "5010 ExposureTime = ")
  message(FATAL_ERROR "the zip's detctl failed (${rc}):\n${out}")
endif()
message(STATUS "${out}")
