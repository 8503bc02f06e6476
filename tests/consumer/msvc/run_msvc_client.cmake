# Installs the SDK of both widths (every tree of SDK_TREES) into <build>/msvc-client/sdk, then
# builds msvc_client.c for the Microsoft ABI of each width with clang and lld-link against the
# SDK's header and that width's import library only, and runs it under Wine beside that width's
# DLL and the simulator; then record_client.c the same way against DetRecord.dll.
# Run as: cmake -DBUILD_DIR=... -DSDK_TREES=tree|tree -DCLANG=... -DLLD_LINK=... -DDLLTOOL=...
#         -DREADOBJ=... -DEMULATOR=... -P run_msvc_client.cmake
cmake_minimum_required(VERSION 3.25)

set(root ${BUILD_DIR}/msvc-client)
set(sdk ${root}/sdk)
set(sources ${CMAKE_CURRENT_LIST_DIR}/msvc_client.c
            ${CMAKE_CURRENT_LIST_DIR}/../../integration/slot_checks.c)
file(REMOVE_RECURSE ${root})

include(${CMAKE_CURRENT_LIST_DIR}/../step.cmake)

# Builds the client for <triple> (i686-pc-windows-msvc, x86_64-pc-windows-msvc) with the SDK's
# <include> folder and the DetProxy.lib of <lib>, places the files that follow (the DLL and the
# simulator) beside it, and runs it with <emulator>.
function(run_msvc_client triple include lib emulator)
  set(out ${root}/${triple})
  file(MAKE_DIRECTORY ${out}/work)
  # kernel32's import library from the names the client calls; x64 names carry no decoration.
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kernel32.def def)
  if(triple MATCHES "^x86_64")
    set(machine i386:x86-64)
    string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  else()
    set(machine i386)
  endif()
  file(WRITE ${out}/kernel32.def "${def}")
  step("${triple}: kernel32.lib" ${DLLTOOL} -m ${machine} -k -d ${out}/kernel32.def
       -l ${out}/kernel32.lib)

  set(objects "")
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    step("${triple}: compile ${name}" ${CLANG} --target=${triple} -std=c11 -ffreestanding -O2
         -Wall -Wextra -Wno-unused-parameter -Werror -I${include}
         -I${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../integration -c ${source} -o ${out}/${name}.obj)
    list(APPEND objects ${out}/${name}.obj)
  endforeach()
  # /safeseh where it applies, as a Visual Studio Release link of a 32-bit program has it.
  set(safeseh "")
  if(machine STREQUAL "i386")
    set(safeseh /safeseh)
  endif()
  step("${triple}: link" ${LLD_LINK} /nologo /subsystem:console /entry:ClientMain /nodefaultlib
       ${safeseh} /out:${out}/msvc_client.exe ${objects} ${out}/kernel32.lib ${lib}/DetProxy.lib)

  # Nothing of a C runtime: the program imports the system and the proxy alone.
  execute_process(COMMAND ${READOBJ} --coff-imports ${out}/msvc_client.exe
                  OUTPUT_VARIABLE imports RESULT_VARIABLE rc)
  string(REGEX MATCHALL "Name: [^ \n]+\\.dll" dlls "${imports}")
  string(TOLOWER "${dlls}" dlls)
  if(NOT rc EQUAL 0 OR NOT dlls STREQUAL "name: kernel32.dll;name: detproxy.dll")
    message(FATAL_ERROR "${triple}: the client imports ${dlls}, not kernel32.dll and "
                        "DetProxy.dll alone:\n${imports}")
  endif()

  # The import library names what the DLL exports, no more and no less.
  set(dll ${ARGN})
  list(FILTER dll INCLUDE REGEX "/DetProxy\\.dll$")
  execute_process(COMMAND ${READOBJ} --coff-exports ${dll} OUTPUT_VARIABLE exports)
  string(REGEX MATCHALL "Name: [A-Za-z_0-9@]+" exports "${exports}")
  list(TRANSFORM exports REPLACE "^Name: " "")
  execute_process(COMMAND ${READOBJ} ${lib}/DetProxy.lib OUTPUT_VARIABLE listed)
  string(REGEX MATCHALL "Symbol: __imp_[A-Za-z_0-9@]+" listed "${listed}")
  # 32-bit C names carry one more underscore, which the import drops.
  if(machine STREQUAL "i386")
    list(TRANSFORM listed REPLACE "^Symbol: __imp__" "")
  else()
    list(TRANSFORM listed REPLACE "^Symbol: __imp_" "")
  endif()
  list(SORT exports)
  list(SORT listed)
  if(NOT exports OR NOT exports STREQUAL listed)
    list(JOIN listed " " listed)
    list(JOIN exports " " exports)
    message(FATAL_ERROR "${triple}: DetProxy.lib lists ${listed}; the DLL exports ${exports}")
  endif()

  file(COPY ${ARGN} DESTINATION ${out})
  execute_process(COMMAND ${emulator} ${out}/msvc_client.exe
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message(STATUS "${triple}: run:\n${output}")
  if(NOT rc EQUAL 0)
    set(log "(none)")
    if(EXISTS ${out}/work/Proxy.Log)
      file(READ ${out}/work/Proxy.Log log)
    endif()
    message(FATAL_ERROR "${triple}: the client failed (${rc}); its proxy's log:\n${log}")
  endif()
endfunction()

# The recording library the same way: record_client.c against DetRecord.lib alone, whose list
# is the DLL's exports; the TIFF files it wrote read back by tifffile, pixel for pixel.
function(run_record_client triple include lib emulator dll)
  set(out ${root}/${triple}/record)
  file(MAKE_DIRECTORY ${out})
  step("${triple}: compile record_client" ${CLANG} --target=${triple} -std=c11 -ffreestanding -O2
       -Wall -Wextra -Werror -I${include} -c ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/record_client.c
       -o ${out}/record_client.obj)
  set(safeseh "")
  if(triple MATCHES "^i686")
    set(safeseh /safeseh)
  endif()
  step("${triple}: link record_client" ${LLD_LINK} /nologo /subsystem:console /entry:ClientMain
       /nodefaultlib ${safeseh} /out:${out}/record_client.exe ${out}/record_client.obj
       ${root}/${triple}/kernel32.lib ${lib}/DetRecord.lib)
  execute_process(COMMAND ${READOBJ} --coff-exports ${dll} OUTPUT_VARIABLE exports)
  string(REGEX MATCHALL "Name: [A-Za-z_0-9@]+" exports "${exports}")
  list(TRANSFORM exports REPLACE "^Name: " "")
  execute_process(COMMAND ${READOBJ} ${lib}/DetRecord.lib OUTPUT_VARIABLE listed)
  string(REGEX MATCHALL "Symbol: __imp__?DetRecord[A-Za-z_0-9@]+" listed "${listed}")
  list(TRANSFORM listed REPLACE "^Symbol: __imp__?" "")
  list(SORT exports)
  list(SORT listed)
  if(NOT exports OR NOT exports STREQUAL listed)
    message(FATAL_ERROR "${triple}: DetRecord.lib lists ${listed}; the DLL exports ${exports}")
  endif()
  file(COPY ${dll} DESTINATION ${out})
  execute_process(COMMAND ${emulator} ${out}/record_client.exe WORKING_DIRECTORY ${out}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${triple}: the recording client failed (${rc}):\n${output}")
  endif()
  execute_process(COMMAND /usr/bin/python3 -c [[
import sys, numpy, tifffile
for frame in range(5):
    pixels = tifffile.imread(f"{sys.argv[1]}/frames/frame_{frame:06d}.tif")
    expected = ((frame * 1000 + numpy.arange(32 * 16)) & 0xFFFF).astype(numpy.uint16).reshape(16, 32)
    if pixels.dtype != numpy.uint16 or not numpy.array_equal(pixels, expected):
        sys.exit(f"frame_{frame:06d}.tif: not the pixels handed over")
]] ${out} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${triple}: the recording client's files: ${output}")
  endif()
  message(STATUS "${triple}: the recording client's five frames read back")
endfunction()

string(REPLACE "|" ";" trees "${SDK_TREES}")
foreach(tree ${trees})
  step("install ${tree}" ${CMAKE_COMMAND} --install ${tree} --prefix ${sdk})
endforeach()
run_msvc_client(i686-pc-windows-msvc ${sdk}/include ${sdk}/lib/x86 ${EMULATOR}
                ${sdk}/bin/x86/DetProxy.dll ${sdk}/bin/x86/Davrel.exe)
run_msvc_client(x86_64-pc-windows-msvc ${sdk}/include ${sdk}/lib/x64 ${EMULATOR}
                ${sdk}/bin/x64/DetProxy.dll ${sdk}/bin/x64/Davrel.exe)
run_record_client(i686-pc-windows-msvc ${sdk}/include ${sdk}/lib/x86 ${EMULATOR}
                  ${sdk}/bin/x86/DetRecord.dll)
run_record_client(x86_64-pc-windows-msvc ${sdk}/include ${sdk}/lib/x64 ${EMULATOR}
                  ${sdk}/bin/x64/DetRecord.dll)
