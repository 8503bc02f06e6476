#include "log_lines.h"

#include "test_support.h"

#include "platform/file.h"
#include "util/text_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_support {

const Lines kDestroyLines = {"Begain Destroy",       "EventProcessor thread stopped",
                             "Waiting Service Exit", "Service Exited",
                             "End destroyed",        "HeartbeatMonitor thread stopped"};
const Lines kUnconnectedDestroyLines = {"Begain Destroy", "Has been destroyed",
                                        "HeartbeatMonitor thread stopped"};

std::vector<LogLine> ReadLog(const std::wstring& path)
{
    std::vector<LogLine> lines;
    std::ifstream in{platform::FileSystemPath(path), std::ios::binary};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "<date> <time> [LEVEL] [thread] message"
        const size_t l1 = line.find('[');
        const size_t l2 = line.find(']', l1);
        const size_t t2 = line.find(']', l2 + 1);
        if (l1 == std::string::npos || l2 == std::string::npos || t2 == std::string::npos)
            continue;
        const size_t t1 = line.find('[', l2);
        LogLine parsed;
        parsed.level = line.substr(l1 + 1, l2 - l1 - 1);
        parsed.thread = static_cast<uint32_t>(std::strtoul(line.c_str() + t1 + 1, nullptr, 10));
        parsed.message = t2 + 2 <= line.size() ? line.substr(t2 + 2) : std::string();
        int hours = 0, minutes = 0, seconds = 0, ms = 0;
        if (line.size() > 23 &&
            std::sscanf(line.c_str() + 11, "%2d:%2d:%2d.%3d", &hours, &minutes, &seconds, &ms) == 4)
            parsed.msOfDay = ((int64_t(hours) * 60 + minutes) * 60 + seconds) * 1000 + ms;
        lines.push_back(parsed);
    }
    return lines;
}

int64_t LoggedMsBetween(const std::vector<LogLine>& lines, const std::string& from,
                        const std::string& to)
{
    constexpr int64_t kDayMs = 24 * 3600 * 1000;
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [&](const LogLine& l) { return l.message == from; });
    if (first == lines.end() || first->msOfDay < 0)
        return -1;
    const auto second =
        std::find_if(first, lines.end(), [&](const LogLine& l) { return l.message == to; });
    if (second == lines.end() || second->msOfDay < 0)
        return -1;
    return (second->msOfDay - first->msOfDay + kDayMs) % kDayMs;  // across midnight too
}

Lines Messages(const std::vector<LogLine>& lines)
{
    Lines out;
    for (const LogLine& l : lines)
        out.push_back(l.message);
    return out;
}

Lines LogMessages(const std::wstring& path)
{
    return Messages(ReadLog(path));
}

std::wstring ProxyLog(const std::wstring& workDir)
{
    return AddPathSeparator(workDir) + L"\\Proxy.Log";
}

std::wstring ServiceLog(const std::wstring& workDir)
{
    return AddPathSeparator(workDir) + L"Davrel.Log";
}

bool WaitForLogLine(const std::wstring& path, const std::string& text, uint32_t timeoutMs)
{
    return WaitUntil([&] { return ContainsText(LogMessages(path), text); }, timeoutMs, 20);
}

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Lines Tail(const Lines& lines, size_t n)
{
    return Lines(lines.end() - std::min(n, lines.size()), lines.end());
}

bool Contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ContainsText(const Lines& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    });
}

Lines AfterStartUp(const std::wstring& workDir)
{
    const Lines log = LogMessages(ProxyLog(workDir));
    const auto it = std::find(log.begin(), log.end(), "Heart beating..");
    return it == log.end() ? Lines{"(never connected)"} : Lines(it + 1, log.end());
}

}  // namespace testing_support
