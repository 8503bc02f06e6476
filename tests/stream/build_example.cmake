# Installs the SDK of both widths (every tree of SDK_TREES) into <build>/stream-example/sdk and
# builds examples/receiver against it with the build's toolchain, as a node's developer would.
# Run as: cmake -DBUILD_DIR=... -DSDK_TREES=tree|tree -DSOURCE_DIR=... -DTOOLCHAIN=...
#         -DGENERATOR=... -DMAKE_PROGRAM=... -P build_example.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../consumer/step.cmake)

set(root ${BUILD_DIR}/stream-example)
file(REMOVE_RECURSE ${root})
string(REPLACE "|" ";" trees "${SDK_TREES}")
foreach(tree ${trees})
  step("install ${tree}" ${CMAKE_COMMAND} --install ${tree} --prefix ${root}/sdk)
endforeach()
step(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/receiver -B ${root}/build
     -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
     -DCMAKE_BUILD_TYPE=Release -DDetProxy_DIR=${root}/sdk/lib/cmake/DetProxy)
step(build ${CMAKE_COMMAND} --build ${root}/build)
