// Output for people (aligned tables) and for scripts (JSON on standard output).
#ifndef DETCTL_OUTPUT_H
#define DETCTL_OUTPUT_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace detctl {

// Keys in the order they are written, which is the order people read them in.
using Json = nlohmann::ordered_json;

class Table
{
public:
    explicit Table(std::vector<std::string> headings);
    void Add(std::vector<std::string> row);
    // Columns padded to their widest cell, the last one not.
    void Print() const;

private:
    std::vector<std::vector<std::string>> m_rows;
};

void PrintJson(const Json& value);
// A line on the error stream, after what standard output holds so far.
void PrintNote(const std::string& text);

}  // namespace detctl

#endif
