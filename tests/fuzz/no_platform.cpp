// util/text_utils.cpp reaches the OS for the client's text and for module paths, and the
// scenario's file loader for the system's form of a path; no fuzz target calls those, and none
// may: they end the run.
#include "platform/file.h"
#include "platform/process.h"
#include "platform/time_text.h"

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void NotHere(const char* what)
{
    std::fprintf(stderr, "%s has no OS behind it in the fuzz build\n", what);
    std::abort();
}
}  // namespace

namespace platform {
std::wstring AnsiToWide(const char*)
{
    NotHere("platform::AnsiToWide");
}
std::wstring ModuleFileName(const std::wstring&)
{
    NotHere("platform::ModuleFileName");
}
std::filesystem::path FileSystemPath(const std::wstring&)
{
    NotHere("platform::FileSystemPath");
}
}  // namespace platform
