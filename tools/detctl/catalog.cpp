#include "catalog.h"

#include "os.h"
#include "text.h"

#include "davrel/acquisition.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace detctl {

namespace {

size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

[[noreturn]] void Refused(const char* operation, int32_t result)
{
    throw Exit(kExitRefused, std::string(operation) + " refused: " + ResultText(result));
}

}  // namespace

std::vector<AttributeEntry> ReadAttributes(Session& session)
{
    int32_t count = 0;
    if (const int32_t r = session.GetAttrCount(&count))
        Refused("GetAttrCount", r);
    count = std::clamp<int32_t>(count, 0, MAX_ATTR_IDS);
    std::vector<int32_t> ids(static_cast<size_t>(count), 0);
    if (count > 0)
        if (const int32_t r = session.GetAttrIDList(ids.data(), count))
            Refused("GetAttrIDList", r);
    std::vector<AttributeEntry> attributes;
    for (int32_t id : ids) {
        AttrInfo info{};
        AttributeEntry entry;
        entry.infoResult = session.GetAttrInfo(id, &info);
        if (entry.infoResult == ERR_OK)
            entry.info = model::DecodeAttribute(info);
        entry.info.id = id;
        attributes.push_back(entry);
    }
    return attributes;
}

std::vector<model::Command> ReadCommands(Session& session)
{
    int32_t count = 0;
    if (const int32_t r = session.GetCommandCount(&count))
        Refused("GetCommandCount", r);
    count = std::clamp<int32_t>(count, 0, MAX_COMMAND_INFOS);
    std::vector<CommandInfo> infos(static_cast<size_t>(count));
    if (count > 0)
        if (const int32_t r = session.GetCommandInfoList(infos.data(), count))
            Refused("GetCommandInfoList", r);
    std::vector<model::Command> commands;
    for (const CommandInfo& info : infos) {
        model::Command command = model::DecodeCommand(info.bytes, nullptr);
        int32_t params = 0;
        if (const int32_t r = session.GetCmdParamCount(command.id, &params))
            Refused("GetCmdParamCount", r);
        params = std::clamp<int32_t>(params, 0, MAX_CMD_PARAM_INFOS);
        CmdParamInfo records[MAX_CMD_PARAM_INFOS] = {};
        if (params > 0)
            if (const int32_t r = session.GetCmdParamInfo(command.id, records, params))
                Refused("GetCmdParamInfo", r);
        for (int32_t k = 0; k < params; ++k)
            command.params.push_back(model::DecodeParameter(records[k].bytes, nullptr));
        commands.push_back(command);
    }
    return commands;
}

bool ParseId(const std::string& key, int32_t* id)
{
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    errno = 0;
    const long long value = std::strtoll(key.c_str(), nullptr, 10);
    if (errno || value > INT32_MAX)
        return false;
    *id = int32_t(value);
    return true;
}

const model::Attribute* FindAttribute(const std::vector<AttributeEntry>& attributes,
                                      const std::string& key)
{
    int32_t id = 0;
    const bool byId = ParseId(key, &id);
    for (const AttributeEntry& a : attributes)
        if (byId ? a.info.id == id
                 : a.infoResult == ERR_OK && Lower(Utf8(a.info.name)) == Lower(key))
            return &a.info;
    return nullptr;
}

const model::Command* FindCommand(const std::vector<model::Command>& commands,
                                  const std::string& key)
{
    int32_t id = 0;
    const bool byId = ParseId(key, &id);
    for (const model::Command& c : commands)
        if (byId ? c.id == id : Lower(Utf8(c.name)) == Lower(key))
            return &c;
    return nullptr;
}

std::vector<std::string> AttributeNames(const std::vector<AttributeEntry>& attributes)
{
    std::vector<std::string> names;
    for (const AttributeEntry& a : attributes)
        if (a.infoResult == ERR_OK)
            names.push_back(Utf8(a.info.name));
    return names;
}

std::vector<std::string> CommandNames(const std::vector<model::Command>& commands)
{
    std::vector<std::string> names;
    for (const model::Command& c : commands)
        names.push_back(Utf8(c.name));
    return names;
}

std::vector<std::string> CloseMatches(const std::string& key, const std::vector<std::string>& names)
{
    // A third of the word may be wrong, and at least two letters: "Gian" still finds "Gain". A
    // name counts by its beginning too, so that "Exposure" finds "ExposureTime".
    const std::string lowerKey = Lower(key);
    const size_t limit = std::max<size_t>(2, lowerKey.size() / 3);
    std::vector<std::tuple<size_t, size_t, std::string>> scored;
    for (const std::string& name : names) {
        const std::string lowerName = Lower(name);
        const size_t whole = EditDistance(lowerKey, lowerName);
        const size_t start = EditDistance(lowerKey, lowerName.substr(0, lowerKey.size()));
        if (std::min(whole, start) <= limit)
            scored.emplace_back(std::min(whole, start), whole, name);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> matches;
    for (const auto& entry : scored)
        matches.push_back(std::get<2>(entry));
    return matches;
}

void ThrowUnknown(const std::string& what, const std::string& key,
                  const std::vector<std::string>& names)
{
    std::string message = "no " + what + " named '" + key + "'";
    const std::vector<std::string> matches = CloseMatches(key, names);
    for (size_t i = 0; i < matches.size(); ++i)
        message += (i == 0 ? "; close matches: " : ", ") + matches[i];
    if (matches.empty())
        message += "; none is close";
    throw Exit(kExitUsage, message);
}

WholeNumber ParseWholeNumber(const std::string& text, int64_t* value)
{
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    int base = 10;
    if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // from_chars takes no sign and no prefix of its own, so "--1" and "0x-1" are refused.
    uint64_t magnitude = 0;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data() + at, last, magnitude, base);
    if (at == text.size() || end != last || (error != std::errc() && error != std::errc::result_out_of_range))
        return WholeNumber::kNotANumber;
    if (error == std::errc::result_out_of_range || magnitude > uint64_t(INT64_MAX))
        return WholeNumber::kTooLarge;
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return WholeNumber::kOk;
}

int32_t ParseInteger(const std::string& text, const std::string& what)
{
    int64_t value = 0;
    const WholeNumber parsed = ParseWholeNumber(text, &value);
    if (parsed == WholeNumber::kNotANumber)
        throw Exit(kExitUsage, what + ": '" + text + "' is not an integer");
    if (parsed == WholeNumber::kTooLarge || value < INT32_MIN || value > INT32_MAX)
        throw Exit(kExitUsage, what + ": " + text + " does not fit 32 bits");
    return int32_t(value);
}

void ReadIntegerOptionsAsDecimal(CLI::App& app)
{
    // CLI11 reads integers with strtoll's base 0, which takes "010" for octal 8 and refuses
    // "08"; each such option's text is rewritten first, so it sees plain decimal only.
    const CLI::Validator decimal(
        [](std::string& text) {
            int64_t value = 0;
            if (ParseWholeNumber(text, &value) != WholeNumber::kOk)
                return "'" + text + "' is not an integer (decimal, or hexadecimal with 0x)";
            text = std::to_string(value);
            return std::string();
        },
        "");
    for (CLI::Option* option : app.get_options()) {
        const std::string type = option->get_type_name();
        if (type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0)
            option->transform(decimal);
    }
    for (CLI::App* sub : app.get_subcommands({}))
        ReadIntegerOptionsAsDecimal(*sub);
}

void AddFrameOptions(CLI::App& command, std::string* size, int32_t* intervalMs)
{
    const model::AcquisitionSettings defaults;
    command.add_option("--size", *size,
                       "Frame size WIDTHxHEIGHT (default " + std::to_string(defaults.dim1) + "x" +
                           std::to_string(defaults.dim2) + ")");
    command.add_option("--interval", *intervalMs, "Milliseconds between frames")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
}

std::pair<std::string, std::string> SplitAssignment(const std::string& text)
{
    const size_t at = text.find('=');
    if (at == std::string::npos || at == 0)
        throw Exit(kExitUsage, "'" + text + "' is not NAME=VALUE");
    return {text.substr(0, at), text.substr(at + 1)};
}

const char* TypeName(model::ValueType type)
{
    switch (type) {
    case model::kInteger: return "integer";
    case model::kReal: return "real";
    case model::kText: return "text";
    }
    return "unknown";
}

const char* AccessName(model::Access access)
{
    return access == model::kReadWrite ? "read-write" : "read-only";
}

bool HasRange(const model::Attribute& attribute)
{
    return attribute.type != model::kText && attribute.minimum < attribute.maximum;
}

model::Value ParseValue(const model::Attribute& attribute, const std::string& text)
{
    const std::string name = Utf8(attribute.name);
    auto outOfRange = [&] {
        return Exit(kExitUsage, name + ": " + text + " is outside " +
                                    std::to_string(attribute.minimum) + " .. " +
                                    std::to_string(attribute.maximum));
    };
    switch (attribute.type) {
    case model::kInteger: {
        const int32_t v = ParseInteger(text, name);
        if (HasRange(attribute) && (v < attribute.minimum || v > attribute.maximum))
            throw outOfRange();
        return model::Value::Integer(v);
    }
    case model::kReal: {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(v))
            throw Exit(kExitUsage, name + ": '" + text + "' is not a number");
        if (HasRange(attribute) && !(v >= attribute.minimum && v <= attribute.maximum))
            throw outOfRange();
        return model::Value::Real(v);
    }
    case model::kText: {
        const std::wstring wide = os::Utf8ToWide(text);
        if (wide.size() >= model::kTextUnits)
            throw Exit(kExitUsage, name + ": the text is longer than " +
                                       std::to_string(model::kTextUnits - 1) + " characters");
        return model::Value::Text(wide);
    }
    }
    throw Exit(kExitUsage, name + ": its type " + std::to_string(int(attribute.type)) +
                               " is not one detctl can write");
}

std::string Utf8(const std::wstring& text)
{
    return os::WideToUtf8(text);
}

std::string ShownValue(const model::Value& value)
{
    return Utf8(model::ValueText(value));
}

Json ValueJson(const model::Value& value)
{
    switch (value.type) {
    case model::kInteger: return value.integer;
    case model::kReal: return value.real;
    case model::kText: return Utf8(value.text);
    }
    return nullptr;
}

Json AttributeJson(const model::Attribute& a)
{
    Json j = {{"kind", "attribute"},          {"id", a.id},
                        {"name", Utf8(a.name)},          {"type", TypeName(a.type)},
                        {"access", AccessName(a.access)}, {"unit", Utf8(a.unit)},
                        {"description", Utf8(a.description)}};
    if (HasRange(a)) {
        j["min"] = a.minimum;
        j["max"] = a.maximum;
    }
    return j;
}

Json CommandJson(const model::Command& c)
{
    Json params = Json::array();
    for (size_t k = 0; k < c.params.size(); ++k) {
        const model::Parameter& p = c.params[k];
        params.push_back({{"index", k},
                          {"name", Utf8(p.name)},
                          {"record", p.recordType == PARAM_BLOB ? "blob" : "value"},
                          {"direction", p.direction == model::kOut ? "out" : "in"},
                          {"description", Utf8(p.description)}});
    }
    return {{"kind", "command"}, {"id", c.id}, {"name", Utf8(c.name)}, {"parameters", params}};
}

}  // namespace detctl
