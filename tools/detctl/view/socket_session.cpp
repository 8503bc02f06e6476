#include "socket_session.h"

#include "access.h"

#include <algorithm>

namespace detctl::view {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// A page waits for its answers; one that sends request after request without reading them is
// told so, or closed, rather than piling up work and memory.
constexpr int kMaxRequestsInFlight = 8;
// One frame for the page to draw while the next is on its way: more would only add latency.
constexpr int kMaxCredit = 2;
constexpr size_t kMaxQueuedMessages = 64;
}  // namespace

void StartSocketSession(tcp::socket socket, std::string received, ServerShared& shared)
{
    auto session = std::make_shared<SocketSession>(std::move(socket), shared);
    shared.pump.Add(session);
    session->Accept(std::move(received));
}

SocketSession::SocketSession(tcp::socket socket, ServerShared& shared)
    : m_ws(std::move(socket)),
      m_shared(shared),
      m_connection(shared.counts, &ConnectionCounts::connections),
      m_page(shared.counts, &ConnectionCounts::sockets)
{
}

void SocketSession::Accept(std::string received)
{
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
        r.set(beast::http::field::x_frame_options, kFrameOptions);
        r.set("Content-Security-Policy", kSecurityPolicy);
    }));
    // Larger messages fail the connection with close code 1009, "message too big".
    m_ws.read_message_max(kMaxSocketMessage);
    // A frame goes as one WebSocket frame straight from its buffer: fragmented at Beast's default
    // 4 KB, a 4 MB frame went as a thousand frames, each its own send, costly under Wine (the
    // page showed half the frames it shows now).
    m_ws.auto_fragment(false);
    m_received = std::move(received);
    m_ws.async_accept(boost::asio::buffer(m_received), [self = shared_from_this()](
                                                           beast::error_code ec) {
        self->m_received = std::string();
        if (ec)
            return;
        self->m_open = true;
        self->m_receivedAtOpen = self->m_shared.pump.Received();
        self->SendJson({{"type", "state"}, {"streaming", self->m_shared.pump.Figures().streaming}});
        self->Read();
        self->m_shared.handler(Json{{"type", "attributes"}},
                               [self](const Json& answer) { self->SendJson(answer); });
    });
}

void SocketSession::Read()
{
    m_ws.async_read(m_in, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->m_open = false;  // closed, too big, or broken: the session ends with its writes
            return;
        }
        self->OnMessage();
        self->Read();
    });
}

void SocketSession::OnMessage()
{
    const bool text = m_ws.got_text();
    // Whatever a message holds, it is answered and the session goes on; it cannot end the tool.
    try {
        const std::string message = beast::buffers_to_string(m_in.data());
        m_in.consume(m_in.size());
        if (!text) {
            SendError("", "the page's messages are JSON text");
            return;
        }
        HandleText(message);
    } catch (const std::exception& e) {
        try {
            SendError("", std::string("the message could not be handled: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    m_in.consume(m_in.size());
}

void SocketSession::HandleText(const std::string& text)
{
    const Json request = Json::parse(text, nullptr, false);
    if (request.is_discarded()) {
        SendError("", "malformed JSON");
        return;
    }
    const std::string type = RequestType(request);
    if (type.empty()) {
        SendError("", "a request is a JSON object with a \"type\" that is a text");
        return;
    }
    if (type == "next") {
        m_credit = std::min(m_credit + 1, kMaxCredit);
        OfferFrame();
    } else if (type == "mode") {
        SetMode(request);
    } else if (!ShowsToken(request)) {
        // The socket was opened with the token; each request to the detector shows it again,
        // so that nothing else that reaches this connection can drive the detector.
        SendError(type, "a request to the detector carries the view's \"token\"");
    } else if (m_requestsInFlight >= kMaxRequestsInFlight) {
        SendError(type, "too many requests at once: wait for the answers");
    } else {
        ++m_requestsInFlight;
        m_shared.handler(request, [self = shared_from_this()](const Json& answer) {
            --self->m_requestsInFlight;
            self->SendJson(answer);
        });
    }
}

bool SocketSession::ShowsToken(const Json& request) const
{
    const auto given = request.find("token");
    return given != request.end() && given->is_string() &&
           SameToken(given->get_ref<const std::string&>(), m_shared.token);
}

void SocketSession::SetMode(const Json& request)
{
    const auto givenFormat = request.find("format");
    const std::string format = givenFormat == request.end() ? "gray8"
                               : givenFormat->is_string()   ? givenFormat->get<std::string>()
                                                            : "";
    if (format != "gray8" && format != "gray16") {
        SendError("mode", "the format is gray8 or gray16");
        return;
    }
    const auto givenWindow = request.find("window");
    const Json window = givenWindow == request.end() ? Json("auto") : *givenWindow;
    Window manual;
    const bool automatic = window.is_string() && window.get<std::string>() == "auto";
    // Each end as an unsigned 64-bit value before it is compared: JSON's unsigned numbers and
    // negative ones compared as one type let 2^64-1 through as 65535.
    const auto bound = [&](size_t i) -> int64_t {
        return window[i].is_number_unsigned() && window[i].get<uint64_t>() <= 65535
                   ? int64_t(window[i].get<uint64_t>())
                   : -1;
    };
    if (!automatic) {
        if (!window.is_array() || window.size() != 2 || bound(0) < 0 || bound(1) < 0 ||
            bound(0) >= bound(1)) {
            SendError("mode",
                      "the window is \"auto\" or [low, high] with 0 <= low < high <= 65535");
            return;
        }
        manual = {uint16_t(bound(0)), uint16_t(bound(1))};
    }
    const Json fit = request.value("fit", Json());
    const auto dimension = [](const Json& v) {
        return v.is_number_integer() && v >= 1 && v <= 65535;
    };
    if (!fit.is_null() && (!fit.is_array() || fit.size() != 2 || !dimension(fit[0]) ||
                           !dimension(fit[1]))) {
        SendError("mode", "fit is [width, height] of the picture drawn, 1 .. 65535 each");
        return;
    }
    m_format = format == "gray8" ? PixelFormat::kGray8 : PixelFormat::kGray16;
    m_automatic = automatic;
    m_window = manual;
    m_fitWidth = fit.is_null() ? 0 : fit[0].get<uint32_t>();
    m_fitHeight = fit.is_null() ? 0 : fit[1].get<uint32_t>();
    // The frame on the page is redrawn the new way.
    m_sentVersion = 0;
    SendJson({{"type", "mode"}, {"format", format}, {"window", window}, {"fit", fit}});
}

void SocketSession::OfferFrame()
{
    FramePump& pump = m_shared.pump;
    const Frame* frame = pump.Current();
    if (!m_open || m_credit == 0 || m_writing || !frame || pump.Version() == m_sentVersion)
        return;
    const Histogram& histogram = pump.CurrentHistogram();
    const Window window =
        m_automatic ? AutomaticWindow(histogram, uint64_t(frame->width) * frame->height)
                    : m_window;
    StreamFigures figures = pump.Figures();
    ++m_framesSent;
    const uint32_t since = figures.received - m_receivedAtOpen;
    figures.skipped = since > m_framesSent ? since - m_framesSent : 0;
    const uint32_t binning =
        BinningFor(frame->width, frame->height, m_fitWidth, m_fitHeight);
    const Frame& sent = binning > 1 ? pump.Binned(binning) : *frame;
    const std::array<uint8_t, 64> head =
        EncodeFrameHead(sent, histogram, m_format, window, figures, uint16_t(binning));
    SharedBodies::Body body = pump.Body(m_format, window, binning);
    m_sentVersion = pump.Version();
    --m_credit;
    Queue({std::make_shared<const std::vector<uint8_t>>(head.begin(), head.end()), std::move(body),
           true});
}

void SocketSession::SendJson(const Json& message)
{
    // Texts from the page go back in error messages: never a throw for bytes that are not UTF-8.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    Queue({std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), nullptr, false});
}

void SocketSession::SendError(const std::string& request, const std::string& message)
{
    SendJson({{"type", "error"}, {"request", request}, {"message", message}});
}

void SocketSession::Queue(Outgoing message)
{
    if (!m_open)
        return;
    if (m_queue.size() >= kMaxQueuedMessages) {
        // A write is stuck in flight, so no close message can follow it: the connection goes.
        m_open = false;
        beast::get_lowest_layer(m_ws).close();
        return;
    }
    m_queue.push_back(std::move(message));
    if (!m_writing)
        WriteNext();
}

void SocketSession::WriteNext()
{
    if (m_queue.empty() || !m_open) {
        m_writing = false;
        return;
    }
    m_writing = true;
    Outgoing next = std::move(m_queue.front());
    m_queue.pop_front();
    m_ws.binary(next.binary);
    const std::array<boost::asio::const_buffer, 2> pieces{
        boost::asio::buffer(*next.head),
        next.body ? boost::asio::buffer(*next.body) : boost::asio::const_buffer()};
    m_ws.async_write(pieces,
                     [self = shared_from_this(), next](beast::error_code ec, size_t) {
                         if (ec) {
                             self->m_open = false;
                             self->m_writing = false;
                             return;
                         }
                         self->m_writing = false;
                         self->WriteNext();
                         if (!self->m_writing)
                             self->OfferFrame();
                     });
}

}  // namespace detctl::view
