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


if __name__ == "__main__":
    main()
