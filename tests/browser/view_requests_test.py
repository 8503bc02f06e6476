"""detctl view answering what a page would not send, and frames as the page receives them."""
import http.client
import json
import os
import socket
import struct
import time

import websocket

from view_fixture import FRAME_MAGIC, HEADER, ViewFixture, detctl, main, windows_path


class ViewRefusals(ViewFixture):
    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection(self.host, int(self.port), timeout=30)
        self.addCleanup(c.close)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.getheader("Allow"), r.read().decode()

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
            websocket.create_connection(self.view.url.replace("http://", "ws://") + "socket",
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
            ("an unknown type", json.dumps({"type": "reboot"}), "unknown request type"),
            ("a value out of range",
             json.dumps({"type": "set", "attribute": "ExposureTime", "value": 20000}),
             "outside 1 .. 10000"),
            ("no number", json.dumps({"type": "set", "attribute": 5010, "value": "fast"}),
             "'fast'"),
            ("a read-only attribute", json.dumps({"type": "set", "attribute": "Temperature",
                                                  "value": 30}), "read-only"),
            ("an unknown attribute", json.dumps({"type": "set", "attribute": "Gian",
                                                 "value": 1}), "no attribute named"),
            ("a bad window", json.dumps({"type": "mode", "format": "gray8",
                                         "window": [9, 3]}), "window"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                ws.send(text)
                answer = self.answer(ws)
                self.assertEqual(answer["type"], "error", answer)
                self.assertIn(reason, answer["message"])
        ws.send_binary(b"\x00\x01")
        self.assertIn("JSON text", self.answer(ws, "error")["message"])
        # The same connection goes on, and the refused write changed nothing.
        self.assertEqual(HEADER.unpack_from(self.frame(ws))[0], FRAME_MAGIC)
        self.assertEqual(self.attributes()["ExposureTime"]["value"], 100)

        big = self.socket()
        big.send(json.dumps({"type": "set", "attribute": "Model", "value": "x" * 20000}))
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
        ws.send(json.dumps({"type": "stop"}))
        self.addCleanup(lambda: self.socket().send(json.dumps({"type": "start"})))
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


if __name__ == "__main__":
    main()
