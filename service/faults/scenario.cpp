#include "faults/scenario.h"

#include "platform/file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
}  // namespace

Scenario Scenario::Parse(const std::string& text)
{
    Scenario scenario;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        if (!key.empty())
            scenario.m_values[key] = Trim(line.substr(eq + 1));
    }
    return scenario;
}

Scenario Scenario::Load(const std::wstring& path)
{
    std::ifstream in{platform::FileSystemPath(path), std::ios::binary};
    if (!in)
        return Scenario();
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

int64_t Scenario::Int(const std::string& key, int64_t fallback) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end() || it->second.empty())
        return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &end, 0);
    return (end && *end == '\0') ? v : fallback;
}

std::string Scenario::Text(const std::string& key, const std::string& fallback) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}
