// One HTTP connection: the page's files, the attributes as JSON, the upgrade to the page's
// WebSocket, and an error answer for everything else.
#include "access.h"
#include "server.h"
#include "socket_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <sstream>

namespace detctl::view {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

bool IsParseError(const beast::error_code& ec)
{
    return ec.category() == beast::error_code(http::error::bad_target).category();
}

// A page served from here is loaded by a name that is ours: an address or "localhost", never a
// name another site controls, so a page of that site cannot reach the detector by renaming
// itself to our address.
bool HostIsOurs(beast::string_view host)
{
    std::string name(host);
    if (!name.empty() && name.front() == '[')
        return name.find(']') != std::string::npos;  // an IPv6 address
    name = name.substr(0, name.find(':'));
    if (name == "localhost")
        return true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(name, ec);
    return !ec;
}

void Guard(Response& r)
{
    r.set(http::field::x_frame_options, kFrameOptions);
    r.set("Content-Security-Policy", kSecurityPolicy);
}

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(tcp::socket socket, ServerShared& shared)
        : m_stream(std::move(socket)),
          m_shared(shared),
          m_slot(shared.counts, &ConnectionCounts::connections)
    {
    }

    void Read()
    {
        m_parser.emplace();
        m_parser->body_limit(kMaxRequestBody);
        m_parser->header_limit(kMaxRequestHeader);
        m_stream.expires_after(std::chrono::seconds(30));
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->OnRead(ec);
                         });
    }

private:
    void OnRead(beast::error_code ec)
    {
        if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
            Send(Error(http::status::payload_too_large, 11, false,
                       "the request's body is larger than " + std::to_string(kMaxRequestBody) +
                           " bytes"),
                 true);
            return;
        }
        if (ec == http::error::header_limit) {
            Send(Error(http::status::request_header_fields_too_large, 11, false,
                       "the request's header is larger than " +
                           std::to_string(kMaxRequestHeader) + " bytes"),
                 true);
            return;
        }
        if (ec && IsParseError(ec) && ec != http::error::end_of_stream &&
            ec != http::error::partial_message) {
            Send(Error(http::status::bad_request, 11, false, "malformed request: " + ec.message()),
                 true);
            return;
        }
        if (ec) {
            m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        Request request = m_parser->release();
        Route(std::move(request));
    }

    void Route(Request request)
    {
        const unsigned version = request.version();
        const bool keepAlive = request.keep_alive();
        if (!HostIsOurs(request[http::field::host])) {
            Send(Error(http::status::forbidden, version, keepAlive,
                       "this view answers only requests for its address"),
                 !keepAlive);
            return;
        }
        if (request.method() != http::verb::get) {
            Response r = Error(http::status::method_not_allowed, version, keepAlive,
                               "only GET is served here");
            r.set(http::field::allow, "GET");
            Send(std::move(r), !keepAlive);
            return;
        }
        const std::string target(request.target());
        const std::string path = target.substr(0, target.find('?'));
        const std::string givenToken = QueryParameter(target, "token");
        const bool tokenInTarget = SameToken(givenToken, m_shared.token);
        const bool shown =
            tokenInTarget ||
            SameToken(CookieValue(std::string(request[http::field::cookie]), m_shared.cookieName),
                      m_shared.token);
        const auto refuseWithoutToken = [&] {
            Send(Error(http::status::forbidden, version, false,
                       "this needs the view's token: open the URL that detctl view printed"),
                 true);
        };
        if (path == "/socket" && beast::websocket::is_upgrade(request)) {
            // A browser names the page that opens a socket; one of another site may not drive
            // the detector through the user's browser.
            const beast::string_view origin = request[http::field::origin];
            if (!origin.empty() && origin != "http://" + std::string(request[http::field::host])) {
                Send(Error(http::status::forbidden, version, false,
                           "the socket is for the view's own page"),
                     true);
                return;
            }
            if (!shown) {
                refuseWithoutToken();
                return;
            }
            if (m_shared.counts->sockets >= kMaxSockets) {
                Send(Error(http::status::service_unavailable, version, false,
                           "the view serves at most " + std::to_string(kMaxSockets) +
                               " pages at once: close one"),
                     true);
                return;
            }
            // What came in the same write after the request is the page's first message: it is
            // handed on with the request, which the socket reads again from the same bytes.
            std::ostringstream bytes;
            bytes << request;
            std::string received = bytes.str() + beast::buffers_to_string(m_buffer.data());
            m_buffer.consume(m_buffer.size());
            StartSocketSession(m_stream.release_socket(), std::move(received), m_shared);
            return;
        }
        if (path == "/attributes") {
            if (!shown) {
                refuseWithoutToken();
                return;
            }
            m_shared.handler(Json{{"type", "attributes"}},
                             [self = shared_from_this(), version, keepAlive](const Json& answer) {
                                 const bool ok = answer.value("type", "") == "attributes";
                                 Response r{ok ? http::status::ok
                                               : http::status::internal_server_error,
                                            version};
                                 r.set(http::field::content_type, "application/json");
                                 r.keep_alive(keepAlive);
                                 r.body() = (ok ? answer["list"] : answer)
                                                .dump(2, ' ', false,
                                                      Json::error_handler_t::replace) +
                                            "\n";
                                 r.prepare_payload();
                                 self->Send(std::move(r), !keepAlive);
                             });
            return;
        }
        for (size_t i = 0; i < kPageFileCount; ++i) {
            const PageFile& file = kPageFiles[i];
            if (path != file.path)
                continue;
            Response r{http::status::ok, version};
            r.set(http::field::content_type, file.contentType);
            r.set(http::field::cache_control, "no-store");
            // The URL's token becomes the page's cookie, which its socket and requests carry;
            // no script reads it, and no request of another site sends it.
            if (tokenInTarget && path == "/")
                r.set(http::field::set_cookie, m_shared.cookieName + "=" + m_shared.token +
                                                   "; Path=/; HttpOnly; SameSite=Strict");
            r.keep_alive(keepAlive);
            r.body().assign(reinterpret_cast<const char*>(file.data), file.size);
            r.prepare_payload();
            Send(std::move(r), !keepAlive);
            return;
        }
        Send(Error(http::status::not_found, version, keepAlive, "nothing at " + path), !keepAlive);
    }

    static Response Error(http::status status, unsigned version, bool keepAlive,
                          const std::string& why)
    {
        Response r{status, version};
        r.set(http::field::content_type, "text/plain; charset=utf-8");
        r.keep_alive(keepAlive);
        r.body() = why + "\n";
        r.prepare_payload();
        return r;
    }

    void Send(Response response, bool close)
    {
        if (close)
            response.keep_alive(false);
        Guard(response);
        auto held = std::make_shared<Response>(std::move(response));
        http::async_write(m_stream, *held,
                          [self = shared_from_this(), held, close](beast::error_code ec, size_t) {
                              if (ec) {
                                  self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                                  return;
                              }
                              if (close)
                                  self->Drain();
                              else
                                  self->Read();
                          });
    }

    // Closing with a refused body still unread would reset the connection, and the client could
    // lose the answer: our side is shut, and what still comes is read and dropped for a while,
    // one deadline for the whole drain, however the bytes trickle in.
    void Drain()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.expires_after(std::chrono::seconds(2));
        DrainMore();
    }

    void DrainMore()
    {
        m_stream.async_read_some(boost::asio::buffer(m_drained),
                                 [self = shared_from_this()](beast::error_code ec, size_t) {
                                     if (!ec)
                                         self->DrainMore();
                                 });
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer{kMaxRequestHeader + kMaxRequestBody + 1024};
    char m_drained[4096];
    std::optional<http::request_parser<http::string_body>> m_parser;
    ServerShared& m_shared;
    Slot m_slot;
};

}  // namespace

void ServeHttp(tcp::socket socket, ServerShared& shared)
{
    std::make_shared<HttpSession>(std::move(socket), shared)->Read();
}

void RefuseConnection(tcp::socket socket)
{
    static const std::string refusal = [] {
        Response r{http::status::service_unavailable, 11};
        r.set(http::field::content_type, "text/plain; charset=utf-8");
        r.set(http::field::retry_after, "5");
        Guard(r);
        r.keep_alive(false);
        r.body() = "the view serves at most " + std::to_string(kMaxConnections) +
                   " connections at once\n";
        r.prepare_payload();
        std::ostringstream text;
        text << r;
        return text.str();
    }();
    // A fresh socket's send buffer takes these few bytes at once: nothing waits, nothing is kept.
    beast::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(boost::asio::buffer(refusal), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

}  // namespace detctl::view
