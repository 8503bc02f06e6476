"""detctl view end to end: the tool under Wine against the real simulator, its page in headless
Chromium on Linux, and clients that send it what a page would not.

    view_test.py --build BUILD_DIR --out OUTPUT_DIR [unittest arguments, e.g. ViewInBrowser]
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import websocket

from chromium import Chromium

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FRAME_MAGIC = 0x31465644
HEADER = struct.Struct("<IHHIIIHHHHIII fffII")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def detctl(build, *args):
    """detctl under Wine: exit code and standard output."""
    done = subprocess.run([os.path.join(ROOT, "cmake", "wine-run"),
                           os.path.join(build, "bin", "detctl.exe"), *args],
                          env=dict(os.environ, DETPROXY_BUILD=build), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode().replace("\r\n", "\n"), done.stderr.decode()


class RunningView:
    """detctl view with a free port and a work directory of its own, ended by Ctrl+C."""

    def __init__(self, build, work):
        env = dict(os.environ, DETPROXY_BUILD=build)
        args = [os.path.join(ROOT, "cmake", "wine-run"), os.path.join(build, "bin", "detctl.exe"),
                "--sdk", windows_path(os.path.join(build, "sdk")), "--work-dir", windows_path(work),
                "view", "--port", "0"]
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.err = []
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        first = []
        reader = threading.Thread(target=lambda: first.append(self.process.stdout.readline()))
        reader.start()
        reader.join(60)  # Wine, the proxy's start-up and the service's
        if not first or not first[0].strip():
            self.process.kill()
            raise AssertionError(f"detctl view printed no URL; error output: {self.errors()}")
        self.url = first[0].decode().strip()

    def errors(self):
        return b"".join(self.err).decode(errors="replace")

    def stop(self):
        """Ctrl+C; the exit code."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


class ViewFixture(unittest.TestCase):
    build = out = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="view-work-")
        cls.view = RunningView(cls.build, cls.work)
        cls.host, cls.port = cls.view.url[len("http://"):].rstrip("/").rsplit(":", 1)

    @classmethod
    def tearDownClass(cls):
        code = cls.view.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if code != 0:
            raise AssertionError(f"detctl view ended with {code}: {cls.view.errors()}")

    def socket(self):
        ws = websocket.create_connection(self.view.url.replace("http://", "ws://") + "socket",
                                         timeout=30)
        self.addCleanup(ws.close)
        return ws

    def attributes(self):
        with urllib.request.urlopen(self.view.url + "attributes", timeout=30) as r:
            return {a["name"]: a for a in json.load(r)}

    @staticmethod
    def answer(ws, kind=None):
        """The next text message (of that type), frames passed over."""
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_TEXT:
                message = json.loads(data)
                if kind is None or message["type"] == kind:
                    return message

    @staticmethod
    def frame(ws):
        ws.send(json.dumps({"type": "next"}))
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_BINARY:
                return data

    def assert_streaming(self):
        """A fresh page still gets new frames: the stream goes on."""
        ws = self.socket()
        numbers = [HEADER.unpack_from(self.frame(ws))[3] for _ in range(3)]
        self.assertLess(numbers[0], numbers[-1], numbers)


class ViewInBrowser(ViewFixture):
    def test_the_page_shows_the_stream_and_writes_an_attribute(self):
        browser = Chromium()
        self.addCleanup(browser.close)
        browser.open(self.view.url)
        frame = "Number(document.getElementById('frame').textContent) || 0"
        first = browser.wait_for(frame, 30, "a first frame on the page")
        browser.wait_for(f"{frame} > {first}", 30, "the frame counter advancing")
        # The picture is the test pattern: a ramp, a disc and the counter cells, not one grey.
        shades = browser.wait_for("""(() => {
            const c = document.getElementById('image'), d = c.getContext('2d')
                .getImageData(0, 0, c.width, c.height).data, seen = new Set();
            for (let i = 0; i < d.length; i += 4 * 97) seen.add(d[i]);
            return seen.size >= 64 && seen.has(0) && seen.has(255) ? seen.size : 0; })()""",
                                  30, "a picture with black, white and the shades between")
        self.assertGreaterEqual(shades, 64)
        figures = browser.evaluate("[...document.querySelectorAll('.figures dd')]"
                                   ".map(e => e.textContent)")
        self.assertNotIn("-", figures[:4], figures)

        # A value out of the described range is refused on the page, nothing sent.
        browser.wait_for("!!document.getElementById('attr-ExposureTime')", 30, "the attributes")
        browser.type_over("#attr-ExposureTime", "20000")
        browser.click("#set-ExposureTime")
        message = browser.wait_for("document.getElementById('message').textContent", 10,
                                   "the refusal")
        self.assertIn("outside 1 .. 10000", message)
        self.assertEqual(self.attributes()["ExposureTime"]["value"], 100)

        # Typed into the page's field and set with its button, then read back.
        browser.type_over("#attr-ExposureTime", "250")
        browser.click("#set-ExposureTime")
        browser.wait_for("document.querySelector('tr[data-name=ExposureTime]')"
                         ".dataset.written === '250'", 30, "the written value read back")
        code, out, err = detctl(self.build, "--view", self.view.url, "get", "ExposureTime")
        self.assertEqual((code, out), (0, "5010 ExposureTime = 250 ms\n"), err)

        # A rectangle dragged on the picture is what the zoom shows, the frame's top-left quarter.
        browser.drag("#image", (0.0, 0.0), (0.5, 0.5))
        zoom = browser.evaluate("[view.zoom.x, view.zoom.y, view.zoom.w, view.zoom.h]")
        for got, want in zip(zoom, (0, 0, 1024, 512)):
            self.assertAlmostEqual(got, want, delta=8)
        browser.wait_for("document.getElementById('zoom').height === 160", 10,
                         "the zoom panel in the rectangle's proportions")

        # Stop and Start: the stream stands still, then runs again.
        state = "document.getElementById('state').textContent"
        browser.click("#stop")
        browser.wait_for(f"{state} === 'stopped'", 30, "the stream stopped")
        deadline = time.monotonic() + 30
        while True:  # a frame or two may still be on their way
            held = browser.evaluate(frame)
            time.sleep(1)  # twenty frames' time
            if browser.evaluate(frame) == held:
                break
            self.assertLess(time.monotonic(), deadline, "frames after the stop")
        browser.click("#start")
        browser.wait_for(f"{state} === 'streaming' && {frame} !== {held}", 30,
                         "the stream running again")

        # 16-bit pixels, contrast from the page's own window.
        browser.evaluate("(() => { const s = document.getElementById('format');"
                         " s.value = 'gray16'; s.dispatchEvent(new Event('change')); })()")
        before = browser.evaluate(frame)
        browser.wait_for(f"{frame} !== {before}", 30, "frames in 16 bits")
        browser.evaluate("document.querySelector('aside').scrollTop = 0")
        os.makedirs(self.out, exist_ok=True)
        shot = os.path.join(self.out, "view.png")
        browser.screenshot(shot)
        print(f"screenshot: {shot}")
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    ViewFixture.build = os.path.abspath(args.build)
    ViewFixture.out = os.path.abspath(args.out)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
