// The logs both sides write, read back as lines, and the sequences tests compare them with.
#ifndef DETPROXY_TESTS_LOG_LINES_H
#define DETPROXY_TESTS_LOG_LINES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

struct LogLine
{
    std::string level;    // ALWAYS, DEBUG, INFO
    uint32_t thread = 0;  // id of the writing thread
    std::string message;  // the text after the prefix
    int64_t msOfDay = -1;  // the line's local time of day, -1 when it has none
};
std::vector<LogLine> ReadLog(const std::wstring& path);
// Milliseconds by the lines' own time stamps from the first line with message from to the first
// later one with message to; -1 when either is missing.
int64_t LoggedMsBetween(const std::vector<LogLine>& lines, const std::string& from,
                        const std::string& to);

using Lines = std::vector<std::string>;
Lines Messages(const std::vector<LogLine>& lines);
Lines LogMessages(const std::wstring& path);           // the messages of the file, in order
std::wstring ProxyLog(const std::wstring& workDir);    // <workDir>\Proxy.Log, as the proxy names it
std::wstring ServiceLog(const std::wstring& workDir);  // <workDir>Davrel.Log
// Waits until the file has a line containing text, up to timeoutMs.
bool WaitForLogLine(const std::wstring& path, const std::string& text, uint32_t timeoutMs);

Lines Concat(std::initializer_list<Lines> parts);
Lines Tail(const Lines& lines, size_t n);  // the last n, or all there are
bool Contains(const Lines& lines, const std::string& line);      // a line that is line
bool ContainsText(const Lines& lines, const std::string& text);  // a line with text in it
// The proxy's log of workDir after the start-up's "Heart beating..": what a connection logged.
Lines AfterStartUp(const std::wstring& workDir);

// What the proxy logs on its way down: a destroy of a connected proxy, and one of a proxy that
// holds no connection (it never had one, or its monitor has already shut it down).
extern const Lines kDestroyLines;
extern const Lines kUnconnectedDestroyLines;

}  // namespace testing_support

#endif
