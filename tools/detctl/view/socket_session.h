// A page's WebSocket. The page sends JSON text: "next" for each frame it has taken (its
// credit, at most two frames on their way), "mode" for the pixels it wants (16-bit, or 8-bit
// through an automatic or a given window; binned to the size it draws at, or not), and the
// detector's requests; it receives JSON answers and binary frames (frame_message.h). A frame
// goes as soon as it is new and the page has credit, always the newest, so a page that keeps up
// gets every frame, a slow one skips frames, and neither holds up the stream.
#ifndef DETCTL_VIEW_SOCKET_SESSION_H
#define DETCTL_VIEW_SOCKET_SESSION_H

#include "server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace detctl::view {

// The upgrade request as received, and whatever came after it, the page's first messages.
void StartSocketSession(tcp::socket socket, std::string received, ServerShared& shared);

class SocketSession : public std::enable_shared_from_this<SocketSession>
{
public:
    SocketSession(tcp::socket socket, ServerShared& shared);
    void Accept(std::string received);
    // Called by the pump whenever there may be something to send.
    void OfferFrame();
    void SendJson(const Json& message);

private:
    // A text message is all head; a frame is this page's head and the body it shares with
    // every page of the same rendering, sent as one message.
    struct Outgoing
    {
        std::shared_ptr<const std::vector<uint8_t>> head;
        SharedBodies::Body body;
        bool binary;
    };

    void Read();
    void OnMessage();
    void HandleText(const std::string& text);
    void SetMode(const Json& request);
    bool ShowsToken(const Json& request) const;
    void SendError(const std::string& request, const std::string& message);
    void Queue(Outgoing message);
    void WriteNext();

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_in;
    ServerShared& m_shared;
    Slot m_connection, m_page;
    std::string m_received;  // until the handshake has read it
    std::deque<Outgoing> m_queue;
    bool m_writing = false;
    bool m_open = false;
    // Frames the page has room for: one for each "next", at most kMaxCredit.
    int m_credit = 0;
    int m_requestsInFlight = 0;
    uint64_t m_sentVersion = 0;
    uint32_t m_receivedAtOpen = 0;
    uint32_t m_framesSent = 0;
    PixelFormat m_format = PixelFormat::kGray8;
    bool m_automatic = true;
    Window m_window;
    // The size the page draws at, {0, 0} for the whole frame.
    uint32_t m_fitWidth = 0, m_fitHeight = 0;
};

}  // namespace detctl::view

#endif
