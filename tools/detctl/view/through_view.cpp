#include "through_view.h"

#include "catalog.h"
#include "output.h"
#include "text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>

namespace detctl {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

struct ViewAddress
{
    std::string host, port;
};

ViewAddress ParseViewUrl(const std::string& url)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        throw Exit(kExitUsage, "--view: '" + url + "' is not an http:// URL");
    std::string authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string::npos && authority.find(']', colon) == std::string::npos;
    ViewAddress at{hasPort ? authority.substr(0, colon) : authority,
                   hasPort ? authority.substr(colon + 1) : "80"};
    if (at.host.size() > 2 && at.host.front() == '[' && at.host.back() == ']')
        at.host = at.host.substr(1, at.host.size() - 2);
    if (at.host.empty() || at.port.empty())
        throw Exit(kExitUsage, "--view: '" + url + "' names no host");
    return at;
}

Json FetchAttributes(const std::string& url)
{
    const ViewAddress at = ParseViewUrl(url);
    try {
        boost::asio::io_context io;
        tcp::resolver resolver(io);
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(30));
        stream.connect(resolver.resolve(at.host, at.port));
        // The URL's query carries the view's token.
        const size_t query = url.find('?');
        const std::string target =
            "/attributes" + (query == std::string::npos ? std::string() : url.substr(query));
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, url.substr(7, url.find_first_of("/?#", 7) - 7));
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(1u << 20);
        http::read(stream, buffer, parser);
        const auto& response = parser.get();
        if (response.result() != http::status::ok)
            throw Exit(kExitNoConnection, "the view at " + url + " answered " +
                                              std::to_string(response.result_int()) + ": " +
                                              response.body());
        Json list = Json::parse(response.body(), nullptr, false);
        if (!list.is_array())
            throw Exit(kExitNoConnection, "the view at " + url + " answered no attribute list");
        return list;
    } catch (const boost::system::system_error& e) {
        throw Exit(kExitNoConnection, "no view at " + url + ": " + e.what());
    }
}

const Json* Find(const Json& list, const std::string& key)
{
    int32_t id = 0;
    const bool byId = ParseId(key, &id);
    for (const Json& a : list)
        if (byId ? a.value("id", -1) == id : Lower(a.value("name", "")) == Lower(key))
            return &a;
    return nullptr;
}

std::string Shown(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float())
        return ShownValue(model::Value::Real(value.get<double>()));
    return value.dump();
}

}  // namespace

int GetThroughView(const GlobalOptions& global, const std::vector<std::string>& keys)
{
    const Json list = FetchAttributes(global.view);
    std::vector<const Json*> chosen;
    for (const std::string& key : keys) {
        const Json* a = Find(list, key);
        if (!a) {
            std::vector<std::string> names;
            for (const Json& entry : list)
                names.push_back(entry.value("name", ""));
            ThrowUnknown("attribute", key, names);
        }
        chosen.push_back(a);
    }
    Json out = Json::array();
    bool refused = false;
    for (const Json* a : chosen) {
        const std::string label = std::to_string(a->value("id", 0)) + " " + a->value("name", "");
        const int32_t result = a->value("result", -1);
        if (result != ERR_OK) {
            refused = true;
            PrintNote(label + ": GetAttr refused: " + a->value("meaning", ResultText(result)));
            out.push_back(
                {{"id", (*a)["id"]}, {"result", result}, {"meaning", ResultText(result)}});
            continue;
        }
        const std::string unit = a->value("unit", "");
        if (!global.json)
            std::printf("%s = %s%s\n", label.c_str(), Shown((*a)["value"]).c_str(),
                        unit.empty() ? "" : (" " + unit).c_str());
        out.push_back({{"id", (*a)["id"]},
                       {"name", (*a)["name"]},
                       {"type", (*a)["type"]},
                       {"value", (*a)["value"]},
                       {"unit", unit},
                       {"result", result}});
    }
    if (global.json)
        PrintJson(out);
    return refused ? kExitRefused : kExitOk;
}

}  // namespace detctl
