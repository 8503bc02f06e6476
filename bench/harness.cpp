#include "harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace bench {

Summary Summarize(std::vector<double> samples)
{
    Summary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // Nearest rank: the smallest sample that at least 99 % of the samples do not exceed.
    const size_t rank = size_t(std::ceil(0.99 * double(n)));
    s.p99 = samples[std::max<size_t>(rank, 1) - 1];
    return s;
}

double Figure::Ratio() const
{
    const double floorMedian = Summarize(baseline).median;
    return floorMedian != 0 ? Summarize(product).median / floorMedian : 0;
}

void Interleave(int rounds, Figure& figure, const Block& product, const Block& baseline)
{
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            product(figure.product);
            baseline(figure.baseline);
        } else {
            baseline(figure.baseline);
            product(figure.product);
        }
    }
}

namespace {

std::string Number(double value)
{
    char text[32];
    const double magnitude = std::fabs(value);
    std::snprintf(text, sizeof(text), magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : "%.3g",
                  value);
    return text;
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string JsonSummary(const Summary& s)
{
    char text[128];
    std::snprintf(text, sizeof(text), "{\"median\": %.6g, \"p99\": %.6g, \"samples\": %u}",
                  s.median, s.p99, unsigned(s.count));
    return text;
}

}  // namespace

void PrintTable(const std::vector<Figure>& figures, const RunInfo& info)
{
    std::printf("detproxy benchmark, %s, %u cores, %s%s, %.0f s\n\n", info.date.c_str(),
                info.cores, info.wine.empty() ? "Windows" : info.wine.c_str(),
                info.quick ? ", quick run" : "", info.seconds);
    std::printf("| figure | unit | product median | product p99 | baseline | baseline median | "
                "baseline p99 | ratio |\n");
    std::printf("|---|---|---:|---:|---|---:|---:|---:|\n");
    for (const Figure& f : figures) {
        const Summary p = Summarize(f.product);
        const Summary b = Summarize(f.baseline);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %.3f |\n", f.name.c_str(), f.unit.c_str(),
                    Number(p.median).c_str(), Number(p.p99).c_str(), f.floor.c_str(),
                    Number(b.median).c_str(), Number(b.p99).c_str(), f.Ratio());
    }
    std::fflush(stdout);
}

bool WriteJson(const std::string& path, const std::vector<Figure>& figures, const RunInfo& info)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    out << "{\n  \"date\": " << JsonText(info.date) << ",\n  \"cores\": " << info.cores
        << ",\n  \"wine\": " << JsonText(info.wine) << ",\n  \"quick\": "
        << (info.quick ? "true" : "false") << ",\n  \"seconds\": " << Number(info.seconds)
        << ",\n  \"figures\": [";
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        char ratio[32];
        std::snprintf(ratio, sizeof(ratio), "%.6g", f.Ratio());
        out << (i ? "," : "") << "\n    {\"name\": " << JsonText(f.name)
            << ", \"unit\": " << JsonText(f.unit) << ", \"baseline_name\": " << JsonText(f.floor)
            << ",\n     \"product\": " << JsonSummary(Summarize(f.product))
            << ",\n     \"baseline\": " << JsonSummary(Summarize(f.baseline))
            << ",\n     \"ratio\": " << ratio << "}";
    }
    out << "\n  ]\n}\n";
    return bool(out);
}

}  // namespace bench
