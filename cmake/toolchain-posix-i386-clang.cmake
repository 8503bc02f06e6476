# Builds the proxy, the simulator and the tests as 32-bit Linux programs with clang, under
# AddressSanitizer and UndefinedBehaviorSanitizer: the check that nothing the proxy does with what
# an untrusted service writes crashes it or corrupts memory. Debian's g++-multilib provides the
# 32-bit C and C++ libraries, libclang-rt-dev the sanitizer runtimes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

set(_flags "-m32 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
# The standard library's own checks too: indexes and iterators of its containers, and a vector's
# spare capacity as unaddressable.
set(_flags "${_flags} -D_GLIBCXX_ASSERTIONS -D_GLIBCXX_SANITIZE_VECTOR")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_flags}")
