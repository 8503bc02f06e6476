// attrs, get and set: the detector's attributes as it describes them.
#include "attributes.h"
#include "catalog.h"
#include "detctl.h"
#include "output.h"
#include "session.h"
#include "through_view.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

namespace detctl {

namespace {

Json Refusal(int32_t id, int32_t result)
{
    return {{"id", id}, {"result", result}, {"meaning", ResultText(result)}};
}

// Reads an attribute: its value for people and for scripts, or the refusal noted. False when
// it was refused.
bool Read(Session& session, const model::Attribute& a, std::vector<std::string>* lines,
          Json* list)
{
    AttrValue record{};
    const int32_t result = session.GetAttr(a.id, &record);
    const std::string label = std::to_string(a.id) + (a.name.empty() ? "" : " " + Utf8(a.name));
    if (result != ERR_OK) {
        PrintNote(label + ": GetAttr refused: " + ResultText(result));
        list->push_back(Refusal(a.id, result));
        return false;
    }
    const model::Value value = model::DecodeValue(record);
    const std::string unit = Utf8(a.unit);
    lines->push_back(label + " = " + ShownValue(value) + (unit.empty() ? "" : " " + unit));
    list->push_back({{"id", a.id},
                     {"name", Utf8(a.name)},
                     {"type", TypeName(value.type)},
                     {"value", ValueJson(value)},
                     {"unit", unit},
                     {"result", result}});
    return true;
}

void PrintReadings(const GlobalOptions& global, const std::vector<std::string>& lines,
                   const Json& list)
{
    if (global.json)
        PrintJson(list);
    else
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
}

int Attrs(const GlobalOptions& global)
{
    Session session(global);
    const std::vector<AttributeEntry> attributes = ReadAttributes(session);
    Table table({"ID", "NAME", "ACCESS", "VALUE", "UNIT", "DESCRIPTION"});
    Json list = Json::array();
    bool refused = false;
    for (const AttributeEntry& entry : attributes) {
        const model::Attribute& a = entry.info;
        AttrValue record{};
        const int32_t result = entry.infoResult ? entry.infoResult : session.GetAttr(a.id, &record);
        if (result != ERR_OK) {
            refused = true;
            PrintNote(std::to_string(a.id) + ": " + ResultText(result));
            table.Add({std::to_string(a.id), Utf8(a.name), "", "(" + ResultText(result) + ")"});
            list.push_back(Refusal(a.id, result));
            continue;
        }
        const model::Value value = model::DecodeValue(record);
        table.Add({std::to_string(a.id), Utf8(a.name), a.access == model::kReadWrite ? "rw" : "ro",
                   ShownValue(value), Utf8(a.unit), Utf8(a.description)});
        Json j = AttributeJson(a);
        j["value"] = ValueJson(value);
        list.push_back(j);
    }
    if (global.json)
        PrintJson(list);
    else
        table.Print();
    return refused ? kExitRefused : kExitOk;
}

// The attribute a key names. A number the detector does not list is still asked for when
// reading, so that the detector answers for itself.
model::Attribute Resolve(const std::vector<AttributeEntry>& attributes, const std::string& key,
                         bool forWriting)
{
    if (const model::Attribute* a = FindAttribute(attributes, key))
        return *a;
    int32_t id = 0;
    if (!ParseId(key, &id))
        ThrowUnknown("attribute", key, AttributeNames(attributes));
    if (forWriting)
        throw Exit(kExitUsage, "the detector lists no attribute " + key +
                                   ", so the type of its value is not known");
    model::Attribute unlisted;
    unlisted.id = id;
    return unlisted;
}

int Get(const GlobalOptions& global, const std::vector<std::string>& keys)
{
    if (!global.view.empty())
        return GetThroughView(global, keys);
    Session session(global);
    const std::vector<AttributeEntry> attributes = ReadAttributes(session);
    std::vector<model::Attribute> chosen;
    for (const std::string& key : keys)
        chosen.push_back(Resolve(attributes, key, false));
    std::vector<std::string> lines;
    Json list = Json::array();
    bool refused = false;
    for (const model::Attribute& a : chosen)
        refused |= !Read(session, a, &lines, &list);
    PrintReadings(global, lines, list);
    return refused ? kExitRefused : kExitOk;
}

int Set(const GlobalOptions& global, const std::vector<std::string>& assignments)
{
    Session session(global);
    std::vector<std::string> lines;
    Json list = Json::array();
    const bool refused = !WriteAttributes(session, assignments, &lines, &list);
    PrintReadings(global, lines, list);
    return refused ? kExitRefused : kExitOk;
}

}  // namespace

// Every assignment is checked before the first is sent; each one written is read back.
bool WriteAttributes(Session& session, const std::vector<std::string>& assignments,
                     std::vector<std::string>* lines, Json* list)
{
    const std::vector<AttributeEntry> attributes = ReadAttributes(session);
    std::vector<std::pair<model::Attribute, model::Value>> writes;
    for (const std::string& text : assignments) {
        const auto [key, valueText] = SplitAssignment(text);
        const model::Attribute a = Resolve(attributes, key, true);
        writes.emplace_back(a, ParseValue(a, valueText));
    }
    bool refused = false;
    for (const auto& [a, value] : writes) {
        const AttrValue record = model::EncodeValue(value);
        const int32_t result = session.SetAttr(a.id, &record);
        if (result != ERR_OK) {
            refused = true;
            PrintNote(std::to_string(a.id) + " " + Utf8(a.name) + ": SetAttr refused: " +
                      ResultText(result));
            list->push_back(Refusal(a.id, result));
            continue;
        }
        refused |= !Read(session, a, lines, list);
    }
    return !refused;
}

void AddAttributeSubcommands(CLI::App& app, const GlobalOptions& global, Action* action)
{
    CLI::App* attrs = app.add_subcommand(
        "attrs", "List the attributes: id, name, access, value, unit and description");
    attrs->callback([&global, action] { *action = [&global] { return Attrs(global); }; });

    auto keys = std::make_shared<std::vector<std::string>>();
    CLI::App* get = app.add_subcommand("get", "Read attributes by name or id");
    get->add_option("NAME|ID", *keys, "The attributes")->required();
    get->callback([&global, action, keys] {
        *action = [&global, keys] { return Get(global, *keys); };
    });

    auto assignments = std::make_shared<std::vector<std::string>>();
    CLI::App* set = app.add_subcommand(
        "set", "Write attributes, each value checked against its type and range first, and "
               "read them back");
    set->add_option("NAME=VALUE", *assignments, "The attributes and their new values")->required();
    set->callback([&global, action, assignments] {
        *action = [&global, assignments] { return Set(global, *assignments); };
    });
}

}  // namespace detctl
