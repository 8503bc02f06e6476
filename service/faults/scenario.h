// What the simulator should do, read from "Davrel.scenario" in the work directory: one
// "key = value" per line, '#' starts a comment. Without the file the simulator is a healthy
// detector.
#ifndef DAVREL_SCENARIO_H
#define DAVREL_SCENARIO_H

#include <cstdint>
#include <map>
#include <string>

class Scenario
{
public:
    static constexpr const wchar_t* kFileName = L"Davrel.scenario";

    static Scenario Parse(const std::string& text);
    // A missing file is the healthy default scenario.
    static Scenario Load(const std::wstring& path);

    bool Has(const std::string& key) const { return m_values.count(key) != 0; }
    int64_t Int(const std::string& key, int64_t fallback) const;
    bool Flag(const std::string& key) const { return Int(key, 0) != 0; }
    std::string Text(const std::string& key, const std::string& fallback = {}) const;

private:
    std::map<std::string, std::string> m_values;
};

#endif
