"""detctl view answering what a page would not send, and frames as the page receives them."""
import base64
import http.client
import json
import os
import select
import socket
import struct
import threading
import time

import websocket

from view_fixture import FRAME_MAGIC, HEADER, ViewFixture, detctl, main, windows_path

SOCKET_KEY = base64.b64encode(b"0123456789abcdef").decode()


def masked_frame(opcode, payload):
    """One whole client frame, masked as a client must."""
    mask = b"\x11\x22\x33\x44"
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_frames(s, until, timeout=30):
    """Server frames (opcode, payload) from a raw socket past its handshake, until one passes."""
    data, deadline = b"", time.monotonic() + timeout
    while time.monotonic() < deadline:
        while len(data) >= 2:
            length, at = data[1] & 0x7F, 2
            if length == 126:
                length, at = struct.unpack(">H", data[2:4])[0], 4
            elif length == 127:
                length, at = struct.unpack(">Q", data[2:10])[0], 10
            if len(data) < at + length:
                break
            frame, data = (data[0] & 0x0F, data[at:at + length]), data[at + length:]
            if until(*frame):
                return frame
        s.settimeout(max(deadline - time.monotonic(), 0.1))
        try:
            chunk = s.recv(1 << 20)
        except TimeoutError:
            return None
        if not chunk:
            return None
        data += chunk
    return None


class ViewRefusals(ViewFixture):
    # Every write waits at the service, so that requests queue up behind one another.
    scenario = "SetAttr.delay_ms = 250\n"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A client that sends its request a byte at a time from the start, beside every test.
        cls.slow = {}
        threading.Thread(target=cls.trickle_request, daemon=True).start()

    @classmethod
    def trickle_request(cls):
        with socket.create_connection((cls.host, int(cls.port)), timeout=5) as s:
            started = time.monotonic()
            try:
                for byte in b"GET / HTTP/1.1\r\nX-Slow: " + b"y" * 200:
                    s.sendall(bytes([byte]))
                    readable, _, _ = select.select([s], [], [], 1)
                    if readable and not s.recv(100):
                        break
            except OSError:
                pass
            cls.slow["closed after"] = time.monotonic() - started

    def request(self, method, path, body=None, headers=None, with_headers=False):
        c = http.client.HTTPConnection(self.host, int(self.port), timeout=30)
        self.addCleanup(c.close)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        if with_headers:
            return r.status, dict(r.getheaders()), r.read().decode()
        return r.status, r.getheader("Allow"), r.read().decode()

    def raw(self, data):
        s = socket.create_connection((self.host, int(self.port)), timeout=30)
        self.addCleanup(s.close)
        if data:
            s.sendall(data)
        return s

    def upgrade_request(self, target="/socket?token=", extra=""):
        if target.endswith("token="):
            target += self.token
        return (f"GET {target} HTTP/1.1\r\nHost: {self.host}:{self.port}\r\n"
                f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {SOCKET_KEY}"
                f"\r\nSec-WebSocket-Version: 13\r\n{extra}\r\n").encode()

    @staticmethod
    def response_head(s):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode(errors="replace"), rest

    def test_http_requests_get_their_answers(self):
        cases = [
            ("the page", "GET", "/", None, {}, 200),
            ("its script", "GET", "/view.js", None, {}, 200),
            ("an unknown path", "GET", "/etc/passwd", None, {}, 404),
            ("another method", "POST", "/", b"x=1", {}, 405),
            ("a body past the limit", "POST", "/", b"x" * 100000, {}, 413),
            ("a header past the limit", "GET", "/", None, {"X-Filler": "y" * 20000}, 431),
            ("a page of another site", "GET", "/", None, {"Host": "example.com"}, 403),
        ]
        for name, method, path, body, headers, status in cases:
            with self.subTest(name):
                got, allow, text = self.request(method, path, body, headers)
                self.assertEqual(got, status, text)
                if status == 405:
                    self.assertEqual(allow, "GET")
        with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
            websocket.create_connection(
                self.base.replace("http://", "ws://") + "socket?token=" + self.token,
                origin="http://example.com", timeout=30)
        self.assertEqual(refused.exception.status_code, 403)  # another site's page
        with socket.create_connection((self.host, int(self.port)), timeout=30) as s:
            s.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 400"))
        self.assert_streaming()

    def test_get_through_the_view_names_what_it_cannot_read(self):
        cases = [
            ("an unknown name", [self.view.url, "get", "Gian"], 2, "close matches: Gain"),
            ("no view there", ["http://127.0.0.1:1/", "get", "Gain"], 3, "no view at"),
            ("no URL", ["127.0.0.1:1", "get", "Gain"], 2, "not an http:// URL"),
            ("another command", [self.view.url, "attrs"], 2, "--view is for get"),
            ("no token", [self.base, "get", "Gain"], 3, "answered 403"),
        ]
        for name, args, exit_code, reason in cases:
            with self.subTest(name):
                code, out, err = detctl(self.build, "--view", *args)
                self.assertEqual(code, exit_code, out + err)
                self.assertIn(reason, err)
        code, out, err = detctl(self.build, "--json", "--view", self.view.url, "get", "5011")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out), [{"id": 5011, "name": "Gain", "type": "real",
                                            "value": 2.5, "unit": "", "result": 0}])

    def test_the_command_line_names_its_mistakes(self):
        sdk = windows_path(os.path.join(self.build, "sdk"))
        cases = [
            ("no address", ["--bind", "localhost"], 2, "not an IP address"),
            ("the port taken", ["--port", self.port], 1,
             f"cannot listen on 127.0.0.1 port {self.port}"),
            ("no frame", ["--size", "0x5"], 2, "--size"),
        ]
        for name, args, exit_code, reason in cases:
            with self.subTest(name):
                code, out, err = detctl(self.build, "--sdk", sdk, "view", *args)
                self.assertEqual(code, exit_code, out + err)
                self.assertIn(reason, err)

    def test_socket_messages_get_their_answers(self):
        ws = self.socket()
        self.answer(ws, "attributes")
        cases = [
            ("malformed JSON", "{type: next", "malformed JSON"),
            ("no object", "[1, 2]", "JSON object"),
            ("an unknown type", self.control(type="reboot"), "unknown request type"),
            ("a value out of range",
             self.control(type="set", attribute="ExposureTime", value=20000),
             "outside 1 .. 10000"),
            ("no number", self.control(type="set", attribute=5010, value="fast"), "'fast'"),
            ("a read-only attribute", self.control(type="set", attribute="Temperature",
                                                   value=30), "read-only"),
            ("an unknown attribute", self.control(type="set", attribute="Gian", value=1),
             "no attribute named"),
            ("a bad window", json.dumps({"type": "mode", "format": "gray8",
                                         "window": [9, 3]}), "window"),
            # Fields of the wrong type, each of which once ended the tool.
            ("a number as the type", json.dumps({"type": 5}), "JSON object"),
            ("a null type", json.dumps({"type": None}), "JSON object"),
            ("a number as the format", json.dumps({"type": "mode", "format": 5}), "format"),
            ("a null window", json.dumps({"type": "mode", "window": None}), "window"),
            ("a window past 16 bits", json.dumps({"type": "mode", "window": [0, 2**64 - 1]}),
             "window"),
            ("a negative window", json.dumps({"type": "mode", "window": [-1, 100]}), "window"),
            ("a window of texts", json.dumps({"type": "mode", "window": ["0", "9"]}), "window"),
            ("an object as the attribute",
             self.control(type="set", attribute={"id": 5010}, value=1), "name or an id"),
            ("a list as the value", self.control(type="set", attribute="Gain", value=[1]),
             "number or a text"),
            ("a write without its value", self.control(type="set", attribute="Gain"),
             "\"value\""),
            # The socket was opened with the token; requests to the detector show it again.
            ("a write without the token",
             json.dumps({"type": "set", "attribute": "ExposureTime", "value": 300}), "token"),
            ("a write with another token",
             json.dumps({"type": "set", "attribute": "ExposureTime", "value": 300,
                         "token": "0" * 32}), "token"),
            ("a stop without the token", json.dumps({"type": "stop"}), "token"),
            ("a token that is no text",
             json.dumps({"type": "stop", "token": int(self.token, 16)}), "token"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                ws.send(text)
                answer = self.answer(ws)
                self.assertEqual(answer["type"], "error", answer)
                self.assertIn(reason, answer["message"])
        ws.send_binary(b"\x00\x01")
        self.assertIn("JSON text", self.answer(ws, "error")["message"])
        # The same connection goes on, the stream too, and the refused writes changed nothing.
        self.assertEqual(HEADER.unpack_from(self.frame(ws))[0], FRAME_MAGIC)
        self.assertTrue(HEADER.unpack_from(self.frame(ws))[17] & 1)
        self.assertEqual(self.attributes()["ExposureTime"]["value"], 100)

        big = self.socket()
        big.send(self.control(type="set", attribute="Model", value="x" * 20000))
        while True:  # frames as they come, the close not answered: the server has gone
            frame = big.recv_frame()
            if frame.opcode == websocket.ABNF.OPCODE_CLOSE:
                break
        self.assertEqual(struct.unpack(">H", frame.data[:2])[0], 1009)  # message too big
        self.assert_streaming()

    def test_a_page_that_reads_nothing_holds_up_nothing(self):
        stuck = self.socket()
        stuck.send(json.dumps({"type": "mode", "format": "gray16", "window": "auto"}))
        for _ in range(200):  # asks for frame after frame and never reads one
            stuck.send(json.dumps({"type": "next"}))
        ws = self.socket()
        first = HEADER.unpack_from(self.frame(ws))
        time.sleep(2)  # 40 frames' time at the simulator's 50 ms
        last = HEADER.unpack_from(self.frame(ws))
        received, not_posted = last[10] - first[10], last[11] - first[11]
        # Frames kept coming in and were taken at once, while the stuck page's writes waited.
        self.assertGreaterEqual(received, 10, (first, last))
        self.assertLess(not_posted, received, (first, last))
        self.assertGreater(last[3], first[3])

    def test_frames_carry_their_pixels_and_histogram(self):
        ws = self.socket()
        for fmt, size in (("gray16", 2), ("gray8", 1)):
            with self.subTest(fmt):
                ws.send(json.dumps({"type": "mode", "format": fmt, "window": [1000, 50000]}))
                data = self.frame(ws)
                h = HEADER.unpack_from(data)
                magic, header_bytes, width, height, low, high = h[0], h[1], h[4], h[5], h[6], h[7]
                darkest, brightest, bins = h[8], h[9], h[16]
                self.assertEqual(magic, FRAME_MAGIC)
                self.assertEqual(len(data), header_bytes + width * height * size)
                histogram = struct.unpack_from(f"<{bins}I", data, 64)
                self.assertEqual(sum(histogram), width * height)
                self.assertLess(darkest, brightest)
                self.assertEqual((low, high), (1000, 50000))
                pixels = data[header_bytes:]
                if size == 1:  # the window's ends are black and white
                    self.assertIn(0, pixels)
                    self.assertIn(255, pixels)

    def frames_within(self, ws, seconds):
        """The frames that come within that time, the socket read all along."""
        frames, deadline = [], time.monotonic() + seconds
        ws.settimeout(0.2)
        try:
            while time.monotonic() < deadline:
                try:
                    opcode, data = ws.recv_data()
                except websocket.WebSocketTimeoutException:
                    continue
                if opcode == websocket.ABNF.OPCODE_BINARY:
                    frames.append(HEADER.unpack_from(data))
        finally:
            ws.settimeout(30)
        return frames

    def test_frames_come_as_the_page_gives_credit(self):
        ws = self.socket()
        ws.send(json.dumps({"type": "mode", "format": "gray8", "window": "auto"}))
        for _ in range(2):  # the page's credit as it opens: room for two frames
            ws.send(json.dumps({"type": "next"}))
        # Twenty frames' time: the two come one after the other as the stream has them, and no
        # more until the page gives credit back.
        frames = self.frames_within(ws, 1.0)
        self.assertEqual(len(frames), 2, [f[3] for f in frames])
        self.assertLess(frames[0][3], frames[1][3])
        ws.send(json.dumps({"type": "next"}))
        frames = self.frames_within(ws, 1.0)
        self.assertEqual(len(frames), 1, [f[3] for f in frames])

    def test_frames_binned_to_the_size_the_page_draws_at(self):
        ws = self.socket()
        ws.send(self.control(type="stop"))
        self.addCleanup(ws.send, self.control(type="start"))  # before the socket closes
        while self.answer(ws, "state")["streaming"]:
            pass
        time.sleep(0.5)  # a frame that was on its way has come

        def frame(**mode):
            ws.send(json.dumps({"type": "mode", "format": "gray16", "window": "auto", **mode}))
            data = self.frame(ws)
            h = HEADER.unpack_from(data)
            binning = struct.unpack_from("<H", data, 60)[0]
            return h, binning, memoryview(data)[h[1]:].cast("H")

        whole, binning, pixels = frame()
        width, height = whole[4], whole[5]
        self.assertEqual((width, height, binning), (2048, 1024, 1))
        cases = [
            ("a quarter", [512, 256], 4, (512, 256)),
            ("not a whole factor", [700, 300], 2, (1024, 512)),
            ("edge blocks of what is left", [682, 341], 3, (683, 342)),
            ("larger than the frame", [4000, 3000], 1, (2048, 1024)),
        ]
        for name, fit, factor, size in cases:
            with self.subTest(name):
                h, got, binned = frame(fit=fit)
                self.assertEqual(h[3], whole[3])  # the same frame, the stream stands still
                self.assertEqual((got, (h[4], h[5])), (factor, size))
                self.assertEqual(len(binned), size[0] * size[1])
                self.assertEqual(h[6:10], whole[6:10])  # window, darkest, brightest: the frame's
                # Each pixel the mean of its block, rounded down: every row and column of blocks
                # at the edges, a spread of the others.
                rows = sorted(set(range(0, size[1], 7)) | {size[1] - 1})
                columns = sorted(set(range(0, size[0], 5)) | {size[0] - 1})
                for by in rows:
                    ys = range(by * factor, min((by + 1) * factor, height))
                    for bx in columns:
                        xs = range(bx * factor, min((bx + 1) * factor, width))
                        block = [pixels[y * width + x] for y in ys for x in xs]
                        self.assertEqual(binned[by * size[0] + bx], sum(block) // len(block),
                                         (by, bx))
        ws.send(json.dumps({"type": "mode", "format": "gray16", "window": "auto", "fit": [0, 5]}))
        self.assertIn("fit is [width, height]", self.answer(ws, "error")["message"])

    def test_only_the_printed_url_reaches_the_detector(self):
        cookie = f"detctl-view-{self.port}={self.token}"
        cases = [
            ("the attributes without the token", "/attributes", {}, 403),
            ("the attributes with another token", "/attributes?token=" + "0" * 32, {}, 403),
            ("the attributes with a token cut short", "/attributes?token=" + self.token[:-1],
             {}, 403),
            ("the attributes with the token", "/attributes?token=" + self.token, {}, 200),
            ("the attributes with the page's cookie", "/attributes", {"Cookie": cookie}, 200),
            ("the cookie of a view on another port", "/attributes",
             {"Cookie": f"detctl-view-1={self.token}"}, 403),
        ]
        for name, path, headers, status in cases:
            with self.subTest(name):
                got, _, text = self.request("GET", path, headers=headers)
                self.assertEqual(got, status, text)
        # Opened with the printed URL, the page gets the token as a cookie no script reads and
        # no other site's request carries.
        status, headers, _ = self.request("GET", "/?token=" + self.token, with_headers=True)
        self.assertEqual(status, 200)
        self.assertEqual(sorted(headers["Set-Cookie"].split("; ")),
                         sorted([cookie, "Path=/", "HttpOnly", "SameSite=Strict"]))
        socket_url = self.base.replace("http://", "ws://") + "socket"
        for name, url, header in [("no token", socket_url, []),
                                  ("another token", socket_url + "?token=" + "f" * 32, []),
                                  ("another view's cookie", socket_url,
                                   [f"Cookie: detctl-view-1={self.token}"])]:
            with self.subTest(name):
                with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
                    websocket.create_connection(url, header=header, timeout=30)
                self.assertEqual(refused.exception.status_code, 403)
        by_cookie = websocket.create_connection(socket_url, header=[f"Cookie: {cookie}"],
                                                timeout=30)
        self.addCleanup(by_cookie.close)
        self.assertEqual(HEADER.unpack_from(self.frame(by_cookie))[0], FRAME_MAGIC)

    def test_no_page_of_another_site_frames_any_answer(self):
        answers = {
            "the page": self.request("GET", "/", with_headers=True)[1],
            "a refusal": self.request("GET", "/attributes", with_headers=True)[1],
            "nothing there": self.request("GET", "/nothing", with_headers=True)[1],
            "another method": self.request("PUT", "/", b"x", with_headers=True)[1],
            "the attributes": self.request("GET", "/attributes?token=" + self.token,
                                           with_headers=True)[1],
        }
        upgrade = self.raw(self.upgrade_request())
        head, _ = self.response_head(upgrade)
        self.assertTrue(head.startswith("HTTP/1.1 101"), head)
        answers["the socket's upgrade"] = dict(
            line.split(": ", 1) for line in head.split("\r\n")[1:])
        for name, headers in answers.items():
            with self.subTest(name):
                self.assertEqual(headers.get("X-Frame-Options"), "DENY")
                self.assertEqual(headers.get("Content-Security-Policy"), "frame-ancestors 'none'")

    def test_connections_and_pages_beyond_the_caps_are_refused_with_a_reason(self):
        pages, refusal = [], None
        for _ in range(17):  # one more than the view serves, whatever earlier tests left
            s = self.raw(self.upgrade_request())
            head, rest = self.response_head(s)
            if not head.startswith("HTTP/1.1 101"):
                refusal = head, rest
                break
            pages.append(s)
        self.assertIsNotNone(refusal, f"{len(pages)} pages served")
        self.assertTrue(refusal[0].startswith("HTTP/1.1 503"), refusal)
        self.assertIn(b"at most 16 pages", refusal[1] or s.recv(4096))
        for page in pages:
            page.close()

        idle = [socket.create_connection((self.host, int(self.port)), timeout=30)
                for _ in range(300)]
        try:
            # The refusals are written as the connections are accepted, which on a busy machine
            # takes a while; those within the cap hear nothing before their 30 s.
            answers, waiting = [], list(idle)
            deadline = time.monotonic() + 25
            while len(answers) < 300 - 256 and time.monotonic() < deadline:
                readable, _, _ = select.select(waiting, [], [], 0.5)
                for s in readable:
                    answers.append(s.recv(4096))
                    waiting.remove(s)
            self.assertGreaterEqual(len(answers), 300 - 256, "connections past the cap")
            for answer in answers:
                self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
                self.assertIn(b"at most 256 connections", answer)
                self.assertIn(b"X-Frame-Options: DENY", answer)
        finally:
            for s in idle:
                s.close()
        # The slots come back as connections close: pages are served again.
        deadline = time.monotonic() + 30
        while True:
            try:
                self.assert_streaming()
                break
            except websocket.WebSocketBadStatusException:
                self.assertLess(time.monotonic(), deadline, "the caps never freed")
                time.sleep(0.5)

    def test_what_a_client_sends_after_a_closing_answer_or_with_the_upgrade(self):
        # A refused body trickled in a byte at a time keeps the connection no longer than the
        # drain's one deadline.
        s = self.raw(f"POST / HTTP/1.1\r\nHost: {self.host}\r\nContent-Length: 100000\r\n\r\n"
                     .encode() + b"x" * 5000)
        head, _ = self.response_head(s)
        self.assertTrue(head.startswith("HTTP/1.1 413"), head)
        # The server's half of the connection is shut at once; its end of the drain shows only
        # as a reset when the next bytes find the socket closed.
        started, closed = time.monotonic(), False
        while not closed and time.monotonic() - started < 15:
            try:
                s.sendall(b"x")
                time.sleep(0.2)
            except OSError:
                closed = True
        self.assertTrue(closed, "the drain still read after 15 s")

        # A page's first message in the same write as its upgrade is read, not lost.
        first = masked_frame(1, json.dumps({"type": "mode", "format": "gray16",
                                            "window": [10, 20]}).encode())
        s = self.raw(self.upgrade_request() + first)
        head, rest = self.response_head(s)
        self.assertTrue(head.startswith("HTTP/1.1 101"), head)

        def mode_answer(opcode, payload):
            return opcode == 1 and json.loads(payload).get("type") == "mode"
        s.settimeout(30)
        frame = read_frames(_Prefixed(s, rest), mode_answer, timeout=20)
        self.assertIsNotNone(frame, "no answer to the message sent with the upgrade")
        self.assertEqual(json.loads(frame[1])["window"], [10, 20])

    def test_attacks_that_held_keep_holding(self):
        # Two requests in one write are answered in order.
        s = self.raw(f"GET /view.js HTTP/1.1\r\nHost: {self.host}\r\n\r\n"
                     f"GET /nothing HTTP/1.1\r\nHost: {self.host}\r\n\r\n".encode())
        data = b""
        while data.count(b"HTTP/1.1 ") < 2:
            chunk = s.recv(1 << 16)
            self.assertTrue(chunk, data[-200:])
            data += chunk
        self.assertTrue(data.startswith(b"HTTP/1.1 200"))
        self.assertIn(b"HTTP/1.1 404", data)
        # A name that another site rebinds to our address is not ours, with the token or not.
        status, _, _ = self.request("GET", "/attributes?token=" + self.token,
                                    headers={"Host": f"rebound.example:{self.port}"})
        self.assertEqual(status, 403)

        # A frame not masked is a client's protocol error: closed with 1002.
        s = self.raw(self.upgrade_request())
        head, rest = self.response_head(s)
        self.assertTrue(head.startswith("HTTP/1.1 101"), head)
        s.sendall(b"\x81\x02{}")
        frame = read_frames(_Prefixed(s, rest), lambda opcode, _: opcode == 8)
        self.assertIsNotNone(frame)
        self.assertEqual(struct.unpack(">H", frame[1][:2])[0], 1002)

        # Pings by the thousand and requests past the cap at once: answered, and the page goes on.
        ws = self.socket()
        self.answer(ws, "attributes")
        for _ in range(2000):
            ws.ping(b"p")
        for _ in range(12):
            ws.send(self.control(type="attributes"))
        answers = [self.answer(ws) for _ in range(12)]
        kinds = [a["type"] for a in answers]
        self.assertIn("error", kinds)
        self.assertIn("too many requests at once",
                      [a["message"] for a in answers if a["type"] == "error"][0])
        self.assertEqual(HEADER.unpack_from(self.frame(ws))[0], FRAME_MAGIC)

    def test_z_ctrl_c_drops_the_queued_requests_and_ends(self):
        # Last of the class: the view ends here. The slow client beside the tests was closed at
        # the header's 30 s.
        deadline = time.monotonic() + 60
        while "closed after" not in self.slow and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertGreaterEqual(self.slow.get("closed after", 0), 29)
        self.assertLess(self.slow.get("closed after", 99), 40)
        # Pages full of writes that each wait 250 ms at the service: 60 s of them in all.
        pages = []
        for _ in range(15):
            try:
                pages.append(self.socket())
            except websocket.WebSocketBadStatusException:
                break
        queued = 0
        for ws in pages:
            for _ in range(8):
                ws.send(self.control(type="set", attribute="ExposureTime", value=100))
                queued += 1
        time.sleep(1)
        started = time.monotonic()
        code = self.view.stop()
        took = time.monotonic() - started
        self.assertEqual(code, 0, self.view.errors())
        # Running them all would take queued x 0.25 s; a quarter of it is a generous bound for
        # the one in progress and the tool's own end.
        self.assertLess(took, queued * 0.25 / 4, f"{queued} requests queued")


class _Prefixed:
    """A socket whose first bytes were read already."""

    def __init__(self, s, first):
        self.s, self.first = s, first

    def recv(self, n):
        if self.first:
            data, self.first = self.first, b""
            return data
        return self.s.recv(n)

    def settimeout(self, t):
        self.s.settimeout(t)


if __name__ == "__main__":
    main()
