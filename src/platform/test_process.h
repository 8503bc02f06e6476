// Operating-system services that only the tests need: the system's own reading of a command
// line. Built into the test support library, never into the shipped binaries.
#ifndef DETPROXY_PLATFORM_TEST_PROCESS_H
#define DETPROXY_PLATFORM_TEST_PROCESS_H

#include <string>
#include <vector>

namespace testing_support {

// The arguments of a command line as the system splits it (CommandLineToArgvW), program first.
std::vector<std::wstring> SystemArguments(const std::wstring& commandLine);

}  // namespace testing_support

#endif
