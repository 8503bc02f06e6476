// The benchmark's harness: two sides of a figure measured in blocks that take turns, so that a
// change of the machine's load falls on both alike, and every figure reported as the product's
// median and 99th percentile, its floor's, and the ratio of the medians.
#ifndef DETPROXY_BENCH_HARNESS_H
#define DETPROXY_BENCH_HARNESS_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Summary
{
    double median = 0;
    double p99 = 0;
    size_t count = 0;
};
Summary Summarize(std::vector<double> samples);

struct Figure
{
    Figure(std::string name_, std::string floor_, std::string unit_)
        : name(std::move(name_)), floor(std::move(floor_)), unit(std::move(unit_))
    {
    }

    std::string name;      // what is measured of the product
    std::string floor;     // what it is measured against
    std::string unit;
    std::vector<double> product;
    std::vector<double> baseline;
    double Ratio() const;  // product median over baseline median
};

// Appends samples to one side of a figure.
using Block = std::function<void(std::vector<double>& samples)>;
// Runs rounds of one product block and one baseline block, the order turning each round
// (product first, then baseline first), so that neither side always follows the other.
void Interleave(int rounds, Figure& figure, const Block& product, const Block& baseline);

struct RunInfo
{
    std::string date;
    unsigned cores = 0;
    std::string wine;  // empty when not under Wine
    bool quick = false;
    double seconds = 0;
};
void PrintTable(const std::vector<Figure>& figures, const RunInfo& info);
bool WriteJson(const std::string& path, const std::vector<Figure>& figures, const RunInfo& info);

}  // namespace bench

#endif
