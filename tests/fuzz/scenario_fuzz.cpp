// The simulator's scenario file and its readers. For every key a line of the input names: the
// key is there, its text has no comment and no surrounding blanks, the readers agree with one
// another, and writing the keys and texts out again reads back the same. A number appended as
// the last line reads back as that number, in decimal and in hexadecimal.
#include "support/checks.h"

#include "faults/scenario.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

const char* const kBlanks = " \t\r\n";

std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// The keys the input's lines name: the text before the first '=', unless a '#' comes first.
std::set<std::string> KeysNamed(const std::string& text)
{
    std::set<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.find('#') > eq && !Trimmed(line.substr(0, eq)).empty())
            keys.insert(Trimmed(line.substr(0, eq)));
    }
    return keys;
}

void CheckReaders(const Scenario& s, const std::string& key)
{
    FUZZ_CHECK(s.Has(key));
    const std::string text = s.Text(key);
    FUZZ_CHECK(text.find_first_of("#\n") == std::string::npos && text == Trimmed(text));
    const int64_t a = s.Int(key, 1);
    const int64_t b = s.Int(key, 2);
    FUZZ_CHECK(a == b || (a == 1 && b == 2));  // either a number, or not one for any fallback
    FUZZ_CHECK(s.Flag(key) == (s.Int(key, 0) != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Scenario s = Scenario::Parse(text);
    const std::set<std::string> keys = KeysNamed(text);
    std::string written;
    for (const std::string& key : keys) {
        CheckReaders(s, key);
        written += key + " = " + s.Text(key) + "\n";
    }
    const Scenario again = Scenario::Parse(written);
    for (const std::string& key : keys)
        FUZZ_CHECK(again.Has(key) && again.Text(key) == s.Text(key));

    int64_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof(number)));
    std::ostringstream hex;
    hex << (number < 0 ? "-0x" : "0x") << std::hex
        << (number < 0 ? uint64_t(0) - uint64_t(number) : uint64_t(number));
    const Scenario appended = Scenario::Parse(text + "\nfuzz_decimal = " + std::to_string(number) +
                                              "\nfuzz_hex = " + hex.str() + "\n");
    FUZZ_CHECK(appended.Int("fuzz_decimal", number ^ 1) == number);
    FUZZ_CHECK(appended.Int("fuzz_hex", number ^ 1) == number);
    FUZZ_CHECK(appended.Flag("fuzz_decimal") == (number != 0));
    return 0;
}
