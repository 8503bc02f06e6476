// commands, invoke and describe: the detector's commands with their parameters, and the full
// description of attributes and commands.
#include "catalog.h"
#include "detctl.h"
#include "file_names.h"
#include "os.h"
#include "output.h"
#include "session.h"
#include "text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace detctl {

namespace {

const char* RecordName(const model::Parameter& p)
{
    return p.recordType == PARAM_BLOB ? "blob" : "value";
}

const char* DirectionName(const model::Parameter& p)
{
    return p.direction == model::kOut ? "out" : "in";
}

int Commands(const GlobalOptions& global)
{
    Session session(global);
    const std::vector<model::Command> commands = ReadCommands(session);
    if (global.json) {
        Json list = Json::array();
        for (const model::Command& c : commands)
            list.push_back(CommandJson(c));
        PrintJson(list);
        return kExitOk;
    }
    // The first parameter on the command's own row, the others below it.
    Table table({"ID", "NAME", "PARAMETER", "RECORD", "DIR", "DESCRIPTION"});
    for (const model::Command& c : commands) {
        if (c.params.empty())
            table.Add({std::to_string(c.id), Utf8(c.name)});
        for (size_t k = 0; k < c.params.size(); ++k) {
            const model::Parameter& p = c.params[k];
            table.Add({k == 0 ? std::to_string(c.id) : "", k == 0 ? Utf8(c.name) : "",
                       Utf8(p.name), RecordName(p), DirectionName(p), Utf8(p.description)});
        }
    }
    table.Print();
    return kExitOk;
}

void DescribeAttribute(const model::Attribute& a)
{
    std::printf("%d %s: attribute\n", a.id, Utf8(a.name).c_str());
    Table table({"  type", TypeName(a.type)});
    table.Add({"  access", AccessName(a.access)});
    table.Add({"  range", HasRange(a) ? std::to_string(a.minimum) + " .. " +
                                            std::to_string(a.maximum)
                                      : "none"});
    table.Add({"  unit", a.unit.empty() ? "none" : Utf8(a.unit)});
    table.Add({"  description", Utf8(a.description)});
    table.Print();
}

void DescribeCommand(const model::Command& c)
{
    std::printf("%d %s: command, %zu parameter%s\n", c.id, Utf8(c.name).c_str(), c.params.size(),
                c.params.size() == 1 ? "" : "s");
    if (c.params.empty())
        return;
    Table table({"  INDEX", "NAME", "RECORD", "DIR", "DESCRIPTION"});
    for (size_t k = 0; k < c.params.size(); ++k) {
        const model::Parameter& p = c.params[k];
        table.Add({"  " + std::to_string(k), Utf8(p.name), RecordName(p), DirectionName(p),
                   Utf8(p.description)});
    }
    table.Print();
}

int Describe(const GlobalOptions& global, const std::vector<std::string>& keys)
{
    Session session(global);
    const std::vector<AttributeEntry> attributes = ReadAttributes(session);
    const std::vector<model::Command> commands = ReadCommands(session);
    struct Found
    {
        const model::Attribute* attribute;
        const model::Command* command;
    };
    std::vector<Found> found;
    for (const std::string& key : keys) {
        Found f{FindAttribute(attributes, key), FindCommand(commands, key)};
        if (f.attribute || f.command) {
            found.push_back(f);
            continue;
        }
        int32_t id = 0;
        if (ParseId(key, &id))
            throw Exit(kExitUsage, "the detector lists no attribute or command " + key);
        std::vector<std::string> names = AttributeNames(attributes);
        const std::vector<std::string> commandNames = CommandNames(commands);
        names.insert(names.end(), commandNames.begin(), commandNames.end());
        ThrowUnknown("attribute or command", key, names);
    }
    Json list = Json::array();
    for (const Found& f : found) {
        if (global.json)
            list.push_back(f.attribute ? AttributeJson(*f.attribute) : CommandJson(*f.command));
        else if (f.attribute)
            DescribeAttribute(*f.attribute);
        else
            DescribeCommand(*f.command);
    }
    if (global.json)
        PrintJson(list);
    return kExitOk;
}

struct InvokeOptions
{
    std::string command;
    std::vector<std::string> assignments;
    std::string out;
    int32_t outSize = 65536;
};

// A blob output as it came back. The proxy does not say how many bytes the reply held: the
// buffer was zero-filled, so the data is taken up to its last 32-bit word that is not zero.
struct BlobOutput
{
    size_t index;
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> Trimmed(const std::vector<uint8_t>& buffer)
{
    size_t n = buffer.size();
    while (n > 0 && buffer[n - 1] == 0)
        --n;
    n = std::min(buffer.size(), (n + 3) / 4 * 4);
    return {buffer.begin(), buffer.begin() + std::ptrdiff_t(n)};
}

// UTF-16 text of printable characters up to its NUL, as 2005 answers; false for anything else.
bool AsText(const std::vector<uint8_t>& data, std::wstring* text)
{
    text->clear();
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const wchar_t unit = wchar_t(data[i] | data[i + 1] << 8);
        if (unit == 0)
            break;
        if (unit < 0x20 && unit != L'\t' && unit != L'\n' && unit != L'\r')
            return false;
        text->push_back(unit);
    }
    return !text->empty();
}

// Little-endian words: the data is whole words (Trimmed).
std::vector<int32_t> AsWords(const std::vector<uint8_t>& data)
{
    std::vector<int32_t> words(data.size() / 4);
    std::memcpy(words.data(), data.data(), words.size() * 4);
    return words;
}

// The part of an output's file name after --out's: its name where that is a safe file name
// and not taken yet (in any case, as Windows compares), else its index.
std::string OutputSuffix(const BlobOutput& output, std::set<std::string>* used)
{
    std::string suffix = output.name;
    for (int n = 0; !IsSafeNamePart(suffix) || used->count(Lower(suffix)); ++n)
        suffix = "param" + std::to_string(output.index) + (n ? "_" + std::to_string(n) : "");
    used->insert(Lower(suffix));
    return suffix;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, const std::string& what)
{
    std::ifstream in{std::filesystem::path(os::Utf8ToWide(path)), std::ios::binary};
    if (!in)
        throw Exit(kExitUsage, what + ": cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Invoke(const GlobalOptions& global, const InvokeOptions& options)
{
    Session session(global);
    const std::vector<model::Command> commands = ReadCommands(session);
    const model::Command* found = FindCommand(commands, options.command);
    if (!found) {
        int32_t id = 0;
        if (ParseId(options.command, &id))
            throw Exit(kExitUsage, "the detector lists no command " + options.command);
        ThrowUnknown("command", options.command, CommandNames(commands));
    }
    const model::Command& c = *found;
    const std::string commandName = std::to_string(c.id) + " " + Utf8(c.name);

    std::vector<std::string> paramNames;
    for (const model::Parameter& p : c.params)
        paramNames.push_back(Utf8(p.name));
    std::map<size_t, std::string> given;
    for (const std::string& text : options.assignments) {
        const auto [key, value] = SplitAssignment(text);
        size_t k = 0;
        while (k < paramNames.size() && Lower(paramNames[k]) != Lower(key))
            ++k;
        if (k == paramNames.size())
            ThrowUnknown("parameter of " + commandName, key, paramNames);
        if (!given.emplace(k, value).second)
            throw Exit(kExitUsage, paramNames[k] + " is given twice");
    }

    // Records up to the last one given or the last blob, which carries a reply; a value before
    // it needs one, as records are read by their place.
    size_t count = 0;
    for (size_t k = 0; k < c.params.size(); ++k)
        if (given.count(k) || c.params[k].recordType == PARAM_BLOB)
            count = k + 1;
    std::vector<CmdParam> records(count);
    std::vector<std::vector<uint8_t>> buffers(count);
    for (size_t k = 0; k < count; ++k) {
        const model::Parameter& p = c.params[k];
        const std::string& name = paramNames[k];
        const auto value = given.find(k);
        if (p.recordType != PARAM_BLOB) {
            if (value == given.end())
                throw Exit(kExitUsage, commandName + " needs " + name + "=VALUE (" +
                                           Utf8(p.description) + ")");
            records[k] = model::ValueParam(ParseInteger(value->second, name));
        } else if (p.direction == model::kOut) {
            if (value != given.end())
                throw Exit(kExitUsage, name + " is an output: its data is printed, or saved "
                                              "with --out");
            buffers[k].assign(size_t(options.outSize), 0);
            records[k] = model::BlobParam(buffers[k].data(), options.outSize);
        } else {
            if (value == given.end() || value->second.empty() || value->second[0] != '@')
                throw Exit(kExitUsage, name + " is data: give it as " + name + "=@FILE");
            buffers[k] = ReadFileBytes(value->second.substr(1), name);
            records[k] = model::BlobParam(buffers[k].data(), int32_t(buffers[k].size()));
        }
    }

    const int32_t result = session.Invoke(c.id, records.data(), int32_t(count));
    Json report = {{"id", c.id}, {"name", Utf8(c.name)}, {"result", result}};
    if (result != ERR_OK) {
        report["meaning"] = ResultText(result);
        if (global.json)
            PrintJson(report);
        throw Exit(kExitRefused, commandName + " refused: " + ResultText(result));
    }

    std::vector<BlobOutput> outputs;
    for (size_t k = 0; k < count; ++k)
        if (c.params[k].recordType == PARAM_BLOB && c.params[k].direction == model::kOut)
            outputs.push_back({k, paramNames[k], Trimmed(buffers[k])});
    if (!global.json)
        std::printf("%s: %s\n", commandName.c_str(), ResultText(result).c_str());
    report["outputs"] = Json::array();
    std::set<std::string> usedSuffixes;
    for (const BlobOutput& o : outputs) {
        Json j = {{"index", o.index}, {"name", o.name}, {"bytes", o.data.size()}};
        std::string shown;
        if (!options.out.empty()) {
            const std::string path =
                outputs.size() == 1 ? options.out
                                    : options.out + "." + OutputSuffix(o, &usedSuffixes);
            std::ofstream file{std::filesystem::path(os::Utf8ToWide(path)), std::ios::binary};
            file.write(reinterpret_cast<const char*>(o.data.data()), std::streamsize(o.data.size()));
            if (!file.flush())
                throw Exit(kExitFailed, "cannot write " + path);
            j["file"] = path;
            shown = std::to_string(o.data.size()) + " bytes saved to " + path;
        } else if (std::wstring text; AsText(o.data, &text)) {
            j["text"] = Utf8(text);
            shown = "\"" + Utf8(text) + "\"";
        } else {
            const std::vector<int32_t> words = AsWords(o.data);
            j["words"] = words;
            shown = std::to_string(words.size()) + " 32-bit integers:";
            for (int32_t w : words)
                shown += " " + std::to_string(w);
        }
        report["outputs"].push_back(j);
        if (!global.json)
            std::printf("  %s: %s\n", o.name.c_str(), shown.c_str());
    }
    if (global.json)
        PrintJson(report);
    return kExitOk;
}

}  // namespace

void AddCommandSubcommands(CLI::App& app, const GlobalOptions& global, Action* action)
{
    CLI::App* list = app.add_subcommand("commands", "List the commands with their parameters");
    list->callback([&global, action] { *action = [&global] { return Commands(global); }; });

    auto keys = std::make_shared<std::vector<std::string>>();
    CLI::App* describe = app.add_subcommand(
        "describe", "Describe attributes (type, access, range, unit) or commands (parameters)");
    describe->add_option("NAME|ID", *keys, "The attributes or commands")->required();
    describe->callback([&global, action, keys] {
        *action = [&global, keys] { return Describe(global, *keys); };
    });

    auto options = std::make_shared<InvokeOptions>();
    CLI::App* invoke = app.add_subcommand(
        "invoke", "Run a command; its blob outputs are printed (text or 32-bit integers) or saved");
    invoke->add_option("CMD", options->command, "The command, by name or id")->required();
    invoke->add_option("PARAM=VALUE", options->assignments,
                       "Its parameters: integers for value records, @FILE for input data");
    invoke->add_option("--out", options->out, "Save the blob output to this file");
    invoke->add_option("--out-size", options->outSize, "Bytes offered to each blob output")
        ->check(CLI::Range(1, 0x3000000));
    invoke->callback([&global, action, options] {
        *action = [&global, options] { return Invoke(global, *options); };
    });
}

}  // namespace detctl
