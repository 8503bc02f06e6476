// The detector as it describes itself (attributes, commands and their parameters), finding
// entries by name or id, and attribute values parsed by the described type.
#ifndef DETCTL_CATALOG_H
#define DETCTL_CATALOG_H

#include "output.h"
#include "session.h"

#include "davrel/records.h"


#include <cstdint>
#include <string>
#include <vector>

namespace detctl {

struct AttributeEntry
{
    model::Attribute info;  // only the id when infoResult is not ERR_OK
    int32_t infoResult = ERR_OK;
};

// Throw Exit(kExitRefused) when a listing operation is refused.
std::vector<AttributeEntry> ReadAttributes(Session& session);
std::vector<model::Command> ReadCommands(Session& session);

// By id, or by name in any case; null when there is none.
const model::Attribute* FindAttribute(const std::vector<AttributeEntry>& attributes,
                                      const std::string& key);
const model::Command* FindCommand(const std::vector<model::Command>& commands,
                                  const std::string& key);
std::vector<std::string> AttributeNames(const std::vector<AttributeEntry>& attributes);
std::vector<std::string> CommandNames(const std::vector<model::Command>& commands);
// A usage Exit for a key that names nothing, listing the names closest to it.
[[noreturn]] void ThrowUnknown(const std::string& what, const std::string& key,
                               const std::vector<std::string>& names);
// The names within a small edit distance of key (any case), closest first.
std::vector<std::string> CloseMatches(const std::string& key, const std::vector<std::string>& names);

// An id given as a number; false when key is no number.
bool ParseId(const std::string& key, int32_t* id);
// An integer as people write it: decimal with an optional sign, or hexadecimal after 0x; a
// leading zero is no octal ("010" is ten, "08" eight).
enum class WholeNumber
{
    kOk,
    kNotANumber,
    kTooLarge,  // past 64 bits
};
WholeNumber ParseWholeNumber(const std::string& text, int64_t* value);
// A 32-bit integer as above; throws a usage Exit naming what.
int32_t ParseInteger(const std::string& text, const std::string& what);
// Every integer option of app and its subcommands read as ParseWholeNumber reads.
void ReadIntegerOptionsAsDecimal(CLI::App& app);
// The stream's --size WIDTHxHEIGHT and --interval in milliseconds, of acquire and view alike.
void AddFrameOptions(CLI::App& command, std::string* size, int32_t* intervalMs);
// Splits "NAME=VALUE"; throws a usage Exit when there is no '='.
std::pair<std::string, std::string> SplitAssignment(const std::string& text);

const char* TypeName(model::ValueType type);
const char* AccessName(model::Access access);
// The simulator gives 0..0 for attributes without a range (counters, texts).
bool HasRange(const model::Attribute& attribute);
// The text as a value of the attribute's type within its range; throws a usage Exit.
model::Value ParseValue(const model::Attribute& attribute, const std::string& text);

std::string Utf8(const std::wstring& text);
std::string ShownValue(const model::Value& value);
Json ValueJson(const model::Value& value);
Json AttributeJson(const model::Attribute& attribute);
Json CommandJson(const model::Command& command);

}  // namespace detctl

#endif
