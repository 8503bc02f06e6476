// What detctl needs from the operating system, and nothing more: it is a client program, so it
// calls the system itself (os_win32.cpp) rather than the proxy's platform layer.
#ifndef DETCTL_OS_H
#define DETCTL_OS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace detctl::os {

// The folder of the running executable, with a trailing backslash.
std::wstring ToolFolder();
bool LoadModule(const std::wstring& path);

// The ANSI code page is what CreateDetectorObj speaks; the command line is read wide and
// handed on as UTF-8, and output is UTF-8.
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);

// The system-wide millisecond tick that the service stamps its frames with.
uint32_t SystemTick();
bool StdoutIsTerminal();
// A console shows UTF-8 output as such.
void UseUtf8Console();
// Returns once the user interrupts the program (Ctrl+C, Ctrl+Break, the console closed), which
// then goes on to end in order instead of being ended by the system.
void WaitForInterrupt();
// The program's arguments from its wide command line, as UTF-8 (argv[0] first).
std::vector<std::string> Utf8Arguments();
// From now on the first interrupt only sets the flag, which the program polls to end in order;
// a second one ends the process at once with that exit code.
void CatchInterrupts(int exitCodeOnSecond);
bool Interrupted();

// Reads the 32-bit words at the given offsets of a named region, opened read-only and held only
// for the copy. False when it cannot be opened or mapped, with the system's error code.
bool ReadRegionWords(const std::wstring& name, uint32_t mappedBytes,
                     const std::vector<uint32_t>& offsets, std::vector<int32_t>* words,
                     uint32_t* error);

// Fills the buffer from the system's random number generator, the one meant for keys; false
// when it fails (nothing is then to be taken from the buffer).
bool SystemRandom(void* buffer, size_t bytes);

}  // namespace detctl::os

#endif
