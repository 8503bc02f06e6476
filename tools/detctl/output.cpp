#include "output.h"

#include <algorithm>
#include <cstdio>

namespace detctl {

Table::Table(std::vector<std::string> headings)
{
    m_rows.push_back(std::move(headings));
}

void Table::Add(std::vector<std::string> row)
{
    m_rows.push_back(std::move(row));
}

void Table::Print() const
{
    std::vector<size_t> widths;
    for (const auto& row : m_rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : m_rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void PrintJson(const Json& value)
{
    // Text from the peer need not be valid UTF-16: replaced, never a failure.
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

void PrintNote(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "detctl: %s\n", text.c_str());
}

}  // namespace detctl
