"""What the tests of detctl view share: the tool under Wine against the real simulator, with a
free port and a work directory of its own, and clients of its page's requests.

A test script runs as  SCRIPT --build BUILD_DIR --out OUTPUT_DIR [unittest arguments].
"""
import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

import websocket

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

    def __init__(self, build, work, extra=()):
        env = dict(os.environ, DETPROXY_BUILD=build)
        args = [os.path.join(ROOT, "cmake", "wine-run"), os.path.join(build, "bin", "detctl.exe"),
                "--sdk", windows_path(os.path.join(build, "sdk")), "--work-dir", windows_path(work),
                "view", "--port", "0", *extra]
        self.code = None
        # A group of its own, to which Ctrl+C goes as from a terminal: the Wine loader that
        # starts a 64-bit program is not the process that runs it.
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
        self.err = []
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        first = []
        reader = threading.Thread(target=lambda: first.append(self.process.stdout.readline()))
        reader.start()
        reader.join(60)  # Wine, the proxy's start-up and the service's
        if not first or not first[0].strip():
            os.killpg(self.process.pid, signal.SIGKILL)
            raise AssertionError(f"detctl view printed no URL; error output: {self.errors()}")
        self.url = first[0].decode().strip()

    def errors(self):
        return b"".join(self.err).decode(errors="replace")

    def stop(self):
        """Ctrl+C; the exit code (that of the first Ctrl+C when stopped before)."""
        if self.process.poll() is not None:
            return self.code
        os.killpg(self.process.pid, signal.SIGINT)
        try:
            self.code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        return self.code


class ViewFixture(unittest.TestCase):
    build = out = None
    view_args = ()  # more of detctl view's options
    scenario = ""  # the simulator's scenario file, when not empty

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="view-work-")
        if cls.scenario:
            with open(os.path.join(cls.work, "Davrel.scenario"), "w") as f:
                f.write(cls.scenario)
        cls.view = RunningView(cls.build, cls.work, cls.view_args)
        at = urllib.parse.urlsplit(cls.view.url)
        cls.host, cls.port = at.hostname, str(at.port)
        cls.token = urllib.parse.parse_qs(at.query)["token"][0]
        cls.base = f"http://{cls.host}:{cls.port}/"  # the view's address without its token

    @classmethod
    def tearDownClass(cls):
        code = cls.view.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if code != 0:
            raise AssertionError(f"detctl view ended with {code}: {cls.view.errors()}")

    def socket(self):
        ws = websocket.create_connection(
            self.base.replace("http://", "ws://") + "socket?token=" + self.token, timeout=30)
        self.addCleanup(ws.close)
        return ws

    def control(self, **message):
        """A request to the detector as the page sends it, with the view's token."""
        return json.dumps({**message, "token": self.token})

    def attributes(self):
        with urllib.request.urlopen(self.base + "attributes?token=" + self.token,
                                    timeout=30) as r:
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


def main():
    """Runs the test cases of the calling script."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    ViewFixture.build = os.path.abspath(args.build)
    ViewFixture.out = os.path.abspath(args.out)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)

