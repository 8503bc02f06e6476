// The simulator's command line. The input, one character a byte, is read as a whole command
// line: a line refused says why, and a line read gives the same directory and numbers again
// when they are written back by the system's quoting rules. The input after its first eight
// bytes is also a client's work directory (the eight bytes are the two service arguments): the
// line the proxy writes for it reads back as exactly the directory and the numbers the proxy
// meant.
#include "support/checks.h"

#include "endpoint/command_line.h"
#include "util/text_utils.h"

#include <cstring>
#include <string>

namespace {

// The system's quoting of one argument: n backslashes before a quote or the closing quote
// become 2n, and a quote of the text's own gets one more.
std::wstring Quoted(const std::wstring& text)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out.push_back(c);
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

void CheckSame(const ServiceArguments& read, const std::wstring& dir, int32_t arg1, int32_t arg2)
{
    FUZZ_CHECK(read.ok && read.error.empty());
    FUZZ_CHECK(read.workDir == dir);
    FUZZ_CHECK(read.arg1 == arg1 && read.arg2 == arg2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring line(data, data + size);
    const ServiceArguments a = ParseServiceCommandLine(line);
    FUZZ_CHECK(a.ok == a.error.empty());
    if (a.ok) {
        const std::wstring again = L"Davrel.exe " + Quoted(a.workDir) + L" " +
                                   std::to_wstring(a.arg1) + L" " + std::to_wstring(a.arg2);
        CheckSame(ParseServiceCommandLine(again), a.workDir, a.arg1, a.arg2);
    }

    if (size < 8)
        return 0;
    int32_t args[2];
    std::memcpy(args, data, sizeof(args));
    const std::wstring clientDir(data + 8, data + size);
    // The proxy refuses a directory with a quote, and the client's text ends at a null.
    if (clientDir.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos)
        return 0;
    // As the start-up derives it: one separator added where none ends the text, one removed.
    const std::wstring serviceDir = RemovePathSeparator(AddPathSeparator(clientDir));
    const std::wstring written =
        L"\"C:\\sdk\\Davrel.exe\" " + ServiceParameters(serviceDir, args[0], args[1]);
    CheckSame(ParseServiceCommandLine(written), serviceDir, args[0], args[1]);
    return 0;
}
