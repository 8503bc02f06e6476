"""detctl acquire --stream under Wine against the simulator, received on the Linux side by
pyzmq receivers of the tests' own (Debian's python3-zmq) and by the shipped receiver script.

    stream_test.py --build BUILD_DIR [unittest arguments, e.g. StreamTest.test_share]
"""
import argparse
import hashlib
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

import zmq

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RECEIVER = os.path.join(ROOT, "tools", "receiver", "detrecv.py")
WIDTH, HEIGHT, FRAMES, INTERVAL_MS = 2048, 1024, 50, 20  # a 50 frames/s stream
# What the sender's queue holds per receiver (record/stream_sender.h).
PUSH_HIGH_WATER = 8


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_tiff(path):
    """The pixels of an uncompressed 16-bit grey TIFF as the tool writes it."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"II*\0", path
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        entry = ifd + 2 + 12 * i
        tag, kind, n = struct.unpack_from("<HHI", data, entry)
        if kind not in (3, 4):  # SHORT, LONG: the numbers read here
            continue
        fmt = "<%d%s" % (n, "H" if kind == 3 else "I")
        # Values of four bytes or fewer stand in the entry, longer ones at its offset.
        at = entry + 8 if struct.calcsize(fmt) <= 4 else struct.unpack_from("<I", data, entry + 8)[0]
        values = list(struct.unpack_from(fmt, data, at))
        tags[tag] = values[0] if n == 1 else values
    assert tags[259] == 1 and tags[258] == 16, "uncompressed 16-bit"
    offsets, counts = tags[273], tags[279]
    if not isinstance(offsets, list):
        offsets, counts = [offsets], [counts]
    pixels = b"".join(data[o:o + c] for o, c in zip(offsets, counts))
    assert len(pixels) == tags[256] * tags[257] * 2
    return pixels


class Receiver:
    """A PULL (or SUB) socket on a thread of its own, keeping every message's JSON part and a
    digest of its pixels; delay_s between messages makes it a slow one."""

    def __init__(self, context, endpoint, watch=False, delay_s=0.0):
        self.socket = context.socket(zmq.SUB if watch else zmq.PULL)
        if watch:
            self.socket.setsockopt(zmq.SUBSCRIBE, b"")
        self.socket.setsockopt(zmq.RCVHWM, 2)
        self.socket.setsockopt(zmq.RECONNECT_IVL, 20)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.connect(endpoint)
        self.delay_s, self.watch = delay_s, watch
        self.series, self.ends, self.frames, self.digests = [], [], [], {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            if not self.socket.poll(100):
                continue
            parts = self.socket.recv_multipart()
            header = json.loads(parts[0])
            if header["type"] == "series":
                self.series.append(header)
            elif header["type"] == "end":
                self.ends.append(header)
                if not self.watch:
                    break
            else:
                self.frames.append(header)
                self.digests.setdefault(header["frame"], []).append(
                    (len(parts), hashlib.sha1(parts[-1]).hexdigest()))
                time.sleep(self.delay_s)

    def finish(self, timeout_s=120):
        """Waits for the end message (a watcher: stops), then closes."""
        if self.watch:
            time.sleep(0.5)
            self.stopping.set()
        self.thread.join(timeout_s)
        self.stopping.set()
        self.thread.join(5)
        self.socket.close()
        return not self.thread.is_alive()


class StreamTest(unittest.TestCase):
    build = example = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="stream-work-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.context = zmq.Context()
        self.addCleanup(self.context.term)

    def detctl(self, *args, timeout=180):
        """detctl --json under Wine: exit code, the report (or None), error output."""
        command = [os.path.join(ROOT, "cmake", "wine-run"),
                   os.path.join(self.build, "bin", "detctl.exe"),
                   "--sdk", windows_path(os.path.join(self.build, "sdk")),
                   "--work-dir", windows_path(os.path.join(self.work, "det")), "--json", *args]
        done = subprocess.run(command, env=dict(os.environ, DETPROXY_BUILD=self.build),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = done.stdout.decode().replace("\r\n", "\n")
        try:
            report = json.loads(out) if out.strip() else None
        except ValueError:
            report = None
        return done.returncode, report, done.stderr.decode(errors="replace")

    def acquire(self, endpoint, *more, frames=FRAMES):
        return self.detctl("acquire", "--frames", str(frames), "--size", f"{WIDTH}x{HEIGHT}",
                           "--interval", str(INTERVAL_MS), "--stream", endpoint, *more)

    def acquire_posted(self, start_receivers, arguments):
        """An acquisition with fresh receivers (start_receivers(endpoint, run) gives them, and
        arguments(run) the acquisition's further arguments) until
        the simulator posted every frame. A frame goes unposted only when the event thread is
        held past the simulator's buffer of frames: a machine that stalls it that long (a crowded
        suite) spoils a run without any fault of the stream's, and such a run is repeated, up to
        three runs in all. A sender that holds the callback loses frames in every run."""
        for run in range(3):
            endpoint = f"tcp://127.0.0.1:{free_port()}"
            receivers = start_receivers(endpoint, run)
            code, report, err = self.acquire(endpoint, *arguments(run))
            finished = [r.finish() for r in receivers]
            if not report or report.get("not_posted", 0) == 0:
                break
            print(f"run {run} lost {report['not_posted']} frames before the stream: latency at "
                  f"most {report['latency_ms']['max']} ms, callback held "
                  f"{report['callback_us']['max']:.0f} us at most", flush=True)
        return run, receivers, finished, code, report, err

    def assert_stream_report(self, code, report, err, whole=True):
        self.assertEqual(code, 0, err)
        if whole:
            self.assertEqual(report["received"], FRAMES, "the tool received the whole series")
            self.assertEqual(report["not_posted"], 0, "a receiver never holds the stream")
        else:
            self.assertEqual(report["received"] + report["not_posted"], FRAMES, report)
        stream = report["stream"]
        self.assertEqual(stream["sent"] + stream["not_sent"], FRAMES, stream)
        return stream

    def test_share(self):
        """Two PULL receivers share a 50 frames/s stream: every frame reaches exactly one of
        them, pixel-equal to the TIFF the tool saved of it; each gets the series and the end."""
        folder = lambda run: os.path.join(self.work, f"saved{run}")
        run, receivers, done, code, report, err = self.acquire_posted(
            lambda endpoint, run: [Receiver(self.context, endpoint) for _ in range(2)],
            lambda run: ["--save", windows_path(folder(run))])
        saved = folder(run)
        stream = self.assert_stream_report(code, report, err)
        self.assertEqual(done, [True, True], "each receiver got an end message")
        self.assertEqual(stream["sent"], FRAMES, stream)

        numbers = sorted(h["frame"] for r in receivers for h in r.frames)
        self.assertEqual(numbers, list(range(FRAMES)), "every frame exactly once across them")
        self.assertTrue(all(r.frames for r in receivers), "both receivers got frames")
        for r in receivers:
            self.assertEqual(len(r.series), 1)
            self.assertEqual(len(r.ends), 1)
            series, end = r.series[0], r.ends[0]
            self.assertEqual(series["version"], 1)
            self.assertEqual(series["frames"], FRAMES)
            self.assertEqual(series["shape"], [HEIGHT, WIDTH])
            self.assertEqual((series["dtype"], series["encoding"]), ("uint16", "none"))
            self.assertEqual(series["interval_ms"], INTERVAL_MS)
            self.assertIn("ExposureTime", series["attributes"])
            self.assertEqual(end, {"type": "end", "series": series["series"], "frames": FRAMES,
                                   "sent": FRAMES, "not_sent": 0})
            for h in r.frames:
                self.assertEqual(h["series"], series["series"])
                self.assertEqual(h["shape"], [HEIGHT, WIDTH])
                self.assertEqual((h["dtype"], h["encoding"]), ("uint16", "none"))
                self.assertAlmostEqual(h["timestamp"], time.time(), delta=600)
        self.assertEqual(receivers[0].series[0]["series"], receivers[1].series[0]["series"])

        for number in range(FRAMES):
            (parts, digest), = [d for r in receivers for d in r.digests.get(number, [])]
            tiff = read_tiff(os.path.join(saved, "frame_%06d.tif" % number))
            self.assertEqual(parts, 2)
            self.assertEqual(digest, hashlib.sha1(tiff).hexdigest(), f"frame {number}")

    def test_slow_receiver_and_watcher(self):
        """A receiver that takes 5 frames/s and a watcher beside it: the stream is never held
        ("not posted 0"), the frames that found no room are counted, and the receiver's frames
        plus those not sent are the series."""
        monitors = [f"tcp://127.0.0.1:{free_port()}" for _ in range(3)]
        # 16 buffers of 4 MB: fewer than the frames the receiver leaves behind.
        _, (slow, watcher), (done, _), code, report, err = self.acquire_posted(
            lambda endpoint, run: [Receiver(self.context, endpoint, delay_s=0.2),
                                   Receiver(self.context, monitors[run], watch=True)],
            lambda run: ["--monitor", monitors[run], "--buffer-mb", "64"])
        self.assertTrue(done, "the slow receiver got the end message")
        stream = self.assert_stream_report(code, report, err)

        numbers = [h["frame"] for h in slow.frames]
        self.assertEqual(len(numbers), len(set(numbers)))
        self.assertEqual(len(numbers), stream["sent"])
        self.assertEqual(len(numbers) + stream["not_sent"], FRAMES)
        self.assertGreater(stream["not_sent"], 0, "the bounded queue dropped frames")
        self.assertEqual(stream["no_buffer"] + stream["queue_full"] + stream["not_encoded"],
                         stream["not_sent"])
        self.assertEqual(slow.ends[0]["sent"], stream["sent"])
        self.assertEqual(slow.ends[0]["not_sent"], stream["not_sent"])
        # The watcher took what it could, each at most once, and never slowed anything.
        watched = [h["frame"] for h in watcher.frames]
        self.assertTrue(watched, "the watcher got frames")
        self.assertEqual(len(watched), len(set(watched)))
        self.assertLessEqual(len(watched), stream["watched"])
        self.assertTrue(set(watched) <= set(range(FRAMES)))

    def test_receiver_killed_mid_series(self):
        """One of two receivers, a process of its own, is killed after its fifth frame: the
        stream goes on to the other one, which gets the end, and the tool ends normally."""
        endpoint = f"tcp://127.0.0.1:{free_port()}"
        survivor = Receiver(self.context, endpoint)
        victim = subprocess.Popen(
            [sys.executable, "-c", (
                "import json, sys, zmq\n"
                "s = zmq.Context().socket(zmq.PULL)\n"
                "s.setsockopt(zmq.RCVHWM, 2)\n"
                "s.setsockopt(zmq.RECONNECT_IVL, 20)\n"
                "s.connect(sys.argv[1])\n"
                "while True:\n"
                "    h = json.loads(s.recv_multipart()[0])\n"
                "    if h['type'] == 'frame':\n"
                "        print(h['frame'], flush=True)\n"), endpoint],
            stdout=subprocess.PIPE, text=True)
        seen = []

        def watch_victim():
            for line in victim.stdout:
                seen.append(int(line))
                if len(seen) == 5:
                    victim.send_signal(signal.SIGKILL)
        watching = threading.Thread(target=watch_victim, daemon=True)
        watching.start()
        code, report, err = self.acquire(endpoint)
        self.assertTrue(survivor.finish(), "the survivor got the end message")
        victim.kill()
        victim.wait()
        watching.join(10)
        # Killing a process may stall the machine for a moment: frames the simulator could not
        # post are no part of this case.
        stream = self.assert_stream_report(code, report, err, whole=False)

        self.assertGreaterEqual(len(seen), 5, "the victim was killed mid-series")
        got = [h["frame"] for h in survivor.frames]
        self.assertFalse(set(got) & set(seen), "no frame reached both")
        self.assertEqual(len(got), len(set(got)))
        self.assertGreater(max(got), max(seen), "the stream went on to the survivor")
        self.assertEqual(survivor.ends[0]["sent"], stream["sent"])
        # What the victim's connection held when it died is lost: its queue on either side.
        lost = stream["sent"] - len(got) - len(seen)
        self.assertGreaterEqual(lost, 0)
        self.assertLessEqual(lost, 2 * PUSH_HIGH_WATER + 8)

    def test_endpoints_refused(self):
        """An address in use or malformed: exit 2 with the reason, before anything streams."""
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen()
        self.addCleanup(held.close)
        in_use = f"tcp://127.0.0.1:{held.getsockname()[1]}"
        free = f"tcp://127.0.0.1:{free_port()}"
        cases = [
            ("in use", ["--stream", in_use], "already in use"),
            ("monitor in use", ["--stream", free, "--monitor", in_use], "already in use"),
            ("no port", ["--stream", "tcp://127.0.0.1"], "names no port"),
            ("not tcp", ["--stream", "udp://127.0.0.1:5555"], "neither tcp://HOST:PORT"),
            ("host name", ["--stream", "tcp://localhost:5555"], "no IP address"),
            ("port out of range", ["--stream", "70000"], "from 1 to 65535"),
            ("monitor alone", ["--monitor", free], "give --stream"),
            # Nothing is bound: the malformed --monitor ends it after the warning.
            ("every interface warns", ["--stream", "tcp://0.0.0.0:5555", "--monitor", "x"],
             "reachable from other machines"),
            ("monitor on the stream's address", ["--stream", free, "--monitor", free],
             "address of its own"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                code, _, err = self.detctl("acquire", "--frames", "3", *args, timeout=60)
                self.assertEqual(code, 2, err)
                self.assertIn(reason, err)
                if "tcp://0.0.0.0:5555" not in args:
                    self.assertNotIn("reachable from other machines", err)

    def test_receiver_script(self):
        """The shipped receiver writes what it gets into HDF5 in the tool's layout, bslz4
        chunks as they came: read back through Debian's filter plug-in, every frame is pixel-equal
        to the TIFF the tool saved of it, its number beside it, the attributes with them."""
        import h5py
        import hdf5plugin  # noqa: F401  (registers the bitshuffle filter for h5py)
        import numpy
        frames, width, height = 8, 320, 200
        for encoding in ("none", "bslz4"):
            with self.subTest(encoding):
                endpoint = f"tcp://127.0.0.1:{free_port()}"
                out = os.path.join(self.work, f"frames-{encoding}.h5")
                receiver = subprocess.Popen([sys.executable, RECEIVER, endpoint, "--hdf5", out,
                                             "--timeout", "120", "--json"],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True)
                saved = os.path.join(self.work, f"saved-{encoding}")
                code, report, err = self.detctl(
                    "acquire", "--frames", str(frames), "--size", f"{width}x{height}",
                    "--stream", endpoint, "--compression", encoding, "--save",
                    windows_path(saved))
                stdout, stderr = receiver.communicate(timeout=120)
                self.assertEqual(code, 0, err)
                self.assertEqual(receiver.returncode, 0, stderr)
                lines = [json.loads(line) for line in stdout.splitlines()]
                self.assertEqual(lines[0]["encoding"], encoding)
                summary = lines[-1]
                self.assertEqual(summary, {"series": lines[0]["series"], "received": frames,
                                           "malformed": 0, "end": True, "sent": frames,
                                           "not_sent": 0})
                with h5py.File(out, "r") as f:
                    data = f["entry/data/data"]
                    self.assertEqual(data.shape, (frames, height, width))
                    self.assertEqual(data.chunks, (1, height, width))
                    filters = data.id.get_create_plist()
                    ids = [filters.get_filter(i)[0] for i in range(filters.get_nfilters())]
                    self.assertEqual(ids, [32008] if encoding == "bslz4" else [])
                    self.assertEqual(f["entry/instrument/detector/data"].id, data.id,
                                     "hard-linked")
                    self.assertEqual(f["entry/data"].attrs["signal"], "data")
                    self.assertIn("ExposureTime", f["entry/instrument/detector"])
                    numbers = list(f["entry/data/frame_number"][:])
                    self.assertEqual(sorted(numbers), list(range(frames)))
                    for i, number in enumerate(numbers):
                        tiff = read_tiff(os.path.join(saved, "frame_%06d.tif" % number))
                        expected = numpy.frombuffer(tiff, "<u2").reshape(height, width)
                        self.assertTrue(numpy.array_equal(data[i], expected), f"frame {number}")
                    if encoding == "bslz4":
                        # Compressed on the wire: the chunks are smaller than the pixels.
                        stored = data.id.get_chunk_info(0).size
                        self.assertLess(stored, width * height * 2)


    def test_receiver_passes_over_malformed(self):
        """The receiver script takes the sender as outside input: each malformed message is
        counted and passed over, the good frame after them is written, the end ends it."""
        import h5py
        push = self.context.socket(zmq.PUSH)
        push.setsockopt(zmq.LINGER, 5000)
        port = push.bind_to_random_port("tcp://127.0.0.1")
        self.addCleanup(push.close)
        out = os.path.join(self.work, "frames.h5")
        receiver = subprocess.Popen([sys.executable, RECEIVER, f"tcp://127.0.0.1:{port}",
                                     "--hdf5", out, "--timeout", "60", "--json"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def frame(**change):
            header = {"type": "frame", "series": 7, "frame": 3, "timestamp": 1.5,
                      "shape": [2, 3], "dtype": "uint16", "encoding": "none"}
            header.update(change)
            return json.dumps(header).encode()
        pixels = bytes(range(12))
        malformed = [
            ("no JSON", [b"\xff{"]),
            ("no object", [b"[1, 2]"]),
            ("no type", [b'{"frame": 1}']),
            ("unknown type", [b'{"type": "frames"}']),
            ("pixels missing", [frame()]),
            ("a third part", [frame(), pixels, pixels]),
            ("too few pixels", [frame(), pixels[:10]]),
            ("shape of one side", [frame(shape=[6]), pixels]),
            ("shape zero", [frame(shape=[0, 3]), b""]),
            ("shape too large", [frame(shape=[1 << 17, 1]), pixels]),
            ("shape of text", [frame(shape=["2", "3"]), pixels]),
            ("other dtype", [frame(dtype="float32"), pixels]),
            ("unknown encoding", [frame(encoding="lz4"), pixels]),
            ("bslz4 without its header", [frame(encoding="bslz4"), pixels[:8]]),
            ("frame number negative", [frame(frame=-1), pixels]),
            ("frame number of text", [frame(frame="3"), pixels]),
            ("frame number past 32 bits", [frame(frame=1 << 40), pixels]),
        ]
        for _, parts in malformed:
            push.send_multipart(parts)
        push.send_multipart([frame(), pixels])
        push.send_multipart([json.dumps({"type": "end", "series": 7, "frames": 1, "sent": 1,
                                         "not_sent": 0}).encode()])
        stdout, stderr = receiver.communicate(timeout=60)
        self.assertEqual(receiver.returncode, 0, stderr)
        summary = json.loads(stdout.splitlines()[-1])
        self.assertEqual((summary["received"], summary["malformed"], summary["end"]),
                         (1, len(malformed), True), stderr)
        self.assertEqual(stderr.count("passed over a message"), len(malformed), stderr)
        with h5py.File(out, "r") as f:
            self.assertEqual(f["entry/data/data"].shape, (1, 2, 3))
            self.assertEqual(bytes(f["entry/data/data"][0].tobytes()), pixels)
            self.assertEqual(list(f["entry/data/frame_number"][:]), [3])

    def test_example_receiver(self):
        """The C++ example, a Windows program built against the installed SDK, receives a
        series whole, beside a receiver of the test's own that shares it."""
        if not self.example:
            self.skipTest("give --example")
        endpoint = f"tcp://127.0.0.1:{free_port()}"
        other = Receiver(self.context, endpoint)
        example = subprocess.Popen([os.path.join(ROOT, "cmake", "wine-run"), self.example,
                                    endpoint, "120"],
                                   env=dict(os.environ, DETPROXY_BUILD=self.build),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        # The example's connection first: its Wine start takes a while.
        first = []
        reader = threading.Thread(target=lambda: first.append(example.stdout.readline()))
        reader.start()
        reader.join(60)
        self.assertTrue(first and first[0].startswith("receiving from"), first)
        frames = 20
        code, report, err = self.detctl("acquire", "--frames", str(frames), "--size", "256x128",
                                        "--stream", endpoint)
        out, example_err = example.communicate(timeout=120)
        self.assertTrue(other.finish())
        self.assertEqual(code, 0, err)
        self.assertEqual(example.returncode, 0, example_err + out)
        lines = out.replace("\r\n", "\n").splitlines()
        got = [int(line.split()[1].rstrip(":")) for line in lines if line.startswith("frame ")]
        self.assertTrue(lines, example_err)
        self.assertEqual(lines[-1], f"received {len(got)} frames; the sender sent {frames}, "
                                    "not sent 0; 0 malformed")
        mine = [h["frame"] for h in other.frames]
        self.assertTrue(got and mine, "both shared the series")
        self.assertEqual(sorted(got + mine), list(range(frames)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--example", help="the C++ receiver example, built against the SDK")
    args, rest = parser.parse_known_args()
    StreamTest.build = os.path.abspath(args.build)
    StreamTest.example = args.example
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
