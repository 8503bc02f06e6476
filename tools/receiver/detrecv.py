#!/usr/bin/env python3
"""Receives the frame stream of `detctl acquire --stream` on a processing node.

    detrecv.py tcp://HOST:PORT                 print what arrives, one line per message
    detrecv.py tcp://HOST:PORT --hdf5 FILE     and write the frames into an HDF5 file
    detrecv.py tcp://HOST:PORT --watch         as a watcher of --monitor (PUB), dropping frames

Several receivers connected to one --stream share its frames: each frame reaches one of them.
The messages are those of include/detproxy/stream_protocol.h (docs/stream.md). The sender is
outside input: a message that does not hold what the protocol says is counted and passed over.
The HDF5 file has the tool's layout: /entry/data/data (frames x height x width, uint16, one
chunk per frame, bslz4 chunks stored as they came), the frame numbers and time stamps beside it,
the detector's attributes in /entry/instrument/detector.

Needs pyzmq, and h5py for --hdf5 (Debian: python3-zmq, python3-h5py). Ends after the end
message of the first series, or after --timeout seconds without a message (exit 3).
"""
import argparse
import json
import sys
import time

import zmq

BSLZ4_FILTER_ID = 32008
# Bitshuffle's parameters as the tool's writer declares them: block size 0 (the filter's
# choice), LZ4 (2).
BSLZ4_OPTIONS = (0, 2)
MAX_SIDE = 1 << 16
# What the writer puts into the detector group itself: no attribute of the series takes it.
RESERVED = {"data", "x_pixels_in_detector", "y_pixels_in_detector"}
ENCODINGS = ("none", "bslz4")


class Malformed(Exception):
    pass


def parse_header(part):
    try:
        header = json.loads(bytes(part).decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise Malformed(f"first part is no JSON: {e}")
    if not isinstance(header, dict) or not isinstance(header.get("type"), str):
        raise Malformed("first part is no JSON object with a type")
    return header


def frame_shape(header, parts):
    """(height, width) of a frame message, checked against its pixels."""
    shape = header.get("shape")
    if (not isinstance(shape, list) or len(shape) != 2 or
            not all(isinstance(n, int) and 0 < n <= MAX_SIDE for n in shape)):
        raise Malformed(f"frame shape {shape!r} is not [height, width]")
    if header.get("dtype") != "uint16":
        raise Malformed(f"dtype {header.get('dtype')!r} is not uint16")
    if header.get("encoding") not in ENCODINGS:
        raise Malformed(f"encoding {header.get('encoding')!r} is unknown")
    frame = header.get("frame")
    if not isinstance(frame, int) or isinstance(frame, bool) or not 0 <= frame < 2 ** 31:
        raise Malformed(f"frame number {frame!r} is not one of 0 to 2^31 - 1")
    if len(parts) != 2:
        raise Malformed(f"a frame has 2 parts, this one {len(parts)}")
    size = len(parts[1])
    if header["encoding"] == "none" and size != shape[0] * shape[1] * 2:
        raise Malformed(f"{size} bytes for {shape[0]} x {shape[1]} pixels")
    if header["encoding"] == "bslz4" and size < 12:
        raise Malformed(f"a bslz4 chunk of {size} bytes has no header")
    return shape[0], shape[1]


class Hdf5Writer:
    """The frames of one series into one file, in the order they arrive."""

    def __init__(self, path):
        import h5py  # only for --hdf5
        self.h5py = h5py
        self.file = h5py.File(path, "w")
        self.entry = self.file.create_group("entry")
        self.entry.attrs["NX_class"] = "NXentry"
        self.entry["start_time"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        instrument = self.entry.create_group("instrument")
        instrument.attrs["NX_class"] = "NXinstrument"
        self.detector = instrument.create_group("detector")
        self.detector.attrs["NX_class"] = "NXdetector"
        self.data_group = self.entry.create_group("data")
        self.data_group.attrs["NX_class"] = "NXdata"
        self.data_group.attrs["signal"] = "data"
        self.data = None
        self.count = 0

    def series(self, header):
        attributes = header.get("attributes")
        if isinstance(attributes, dict):
            for name, value in attributes.items():
                if (isinstance(value, (int, float, str, bool)) and name and "/" not in name
                        and name not in RESERVED):
                    self.detector[name] = value
        self.detector.attrs["series"] = str(header.get("series"))

    def frame(self, header, payload, height, width):
        if self.data is None:
            encoding = header["encoding"]
            options = {}
            if encoding == "bslz4":
                options = dict(compression=BSLZ4_FILTER_ID, compression_opts=BSLZ4_OPTIONS,
                               allow_unknown_filter=True)
            self.shape = (height, width)
            self.encoding = encoding
            self.data = self.data_group.create_dataset(
                "data", shape=(0, height, width), maxshape=(None, height, width),
                chunks=(1, height, width), dtype="<u2", **options)
            self.detector["data"] = self.data  # the same dataset, hard-linked
            self.numbers = self.data_group.create_dataset("frame_number", (0,), maxshape=(None,),
                                                          dtype="<i4", chunks=(1024,))
            self.times = self.data_group.create_dataset("timestamp", (0,), maxshape=(None,),
                                                        dtype="<f8", chunks=(1024,))
            self.times.attrs["units"] = "s"
            self.detector["x_pixels_in_detector"] = width
            self.detector["y_pixels_in_detector"] = height
        if (height, width) != self.shape or header["encoding"] != self.encoding:
            raise Malformed("a frame of another size or encoding than the series' first")
        n = self.count
        self.data.resize(n + 1, axis=0)
        self.numbers.resize(n + 1, axis=0)
        self.times.resize(n + 1, axis=0)
        # Either encoding is the chunk as the file stores it.
        self.data.id.write_direct_chunk((n, 0, 0), bytes(payload), 0)
        self.numbers[n] = header["frame"]
        timestamp = header.get("timestamp")
        self.times[n] = timestamp if isinstance(timestamp, (int, float)) else float("nan")
        self.count += 1

    def close(self):
        self.entry["end_time"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        self.file.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("endpoint", help="the address of --stream (or of --monitor with --watch)")
    parser.add_argument("--watch", action="store_true", help="subscribe to --monitor's PUB socket")
    parser.add_argument("--hdf5", metavar="FILE", help="write the frames received into FILE")
    parser.add_argument("--timeout", type=float, default=0,
                        help="end after so many seconds without a message (0: wait)")
    parser.add_argument("--json", action="store_true", help="print each message's JSON part")
    parser.add_argument("--quiet", action="store_true", help="print only the summary")
    args = parser.parse_args(argv)

    context = zmq.Context()
    socket = context.socket(zmq.SUB if args.watch else zmq.PULL)
    if args.watch:
        socket.setsockopt(zmq.SUBSCRIBE, b"")
        socket.setsockopt(zmq.RCVHWM, 2)
    else:
        socket.setsockopt(zmq.RCVHWM, 8)
    socket.setsockopt(zmq.LINGER, 0)
    socket.connect(args.endpoint)
    writer = Hdf5Writer(args.hdf5) if args.hdf5 else None
    poller = zmq.Poller()
    poller.register(socket, zmq.POLLIN)

    series = None
    frames = 0
    malformed = 0
    end = None
    status = 0
    try:
        while end is None:
            if not poller.poll(args.timeout * 1000 if args.timeout > 0 else None):
                print(f"no message for {args.timeout:g} s: stopped", file=sys.stderr)
                status = 3
                break
            parts = socket.recv_multipart(copy=False)
            try:
                header = parse_header(parts[0].buffer)
                kind = header["type"]
                if args.json:
                    print(json.dumps(header), flush=True)
                if kind == "series":
                    series = header.get("series")
                    if writer:
                        writer.series(header)
                    if not args.json and not args.quiet:
                        print(f"series {series}: {header.get('frames')} frames of "
                              f"{header.get('shape')} {header.get('dtype')}, "
                              f"{header.get('encoding')}", flush=True)
                elif kind == "frame":
                    height, width = frame_shape(header, parts)
                    if writer:
                        writer.frame(header, parts[1].buffer, height, width)
                    frames += 1
                    if not args.json and not args.quiet:
                        print(f"frame {header['frame']} of series {header.get('series')}: "
                              f"{height} x {width}, {len(parts[1].buffer)} bytes "
                              f"{header['encoding']}", flush=True)
                elif kind == "end":
                    if series is None or header.get("series") == series:
                        end = header
                else:
                    raise Malformed(f"unknown type {kind!r}")
            except Malformed as e:
                malformed += 1
                print(f"passed over a message: {e}", file=sys.stderr)
    except KeyboardInterrupt:
        status = 130
    finally:
        if writer:
            writer.close()
        socket.close()
        context.term()
    summary = {"series": series, "received": frames, "malformed": malformed,
               "end": end is not None}
    if end is not None:
        summary.update(sent=end.get("sent"), not_sent=end.get("not_sent"))
    print(json.dumps(summary) if args.json else
          f"received {frames} frames" + (f" of series {series}" if series is not None else "") +
          (f"; the sender sent {end.get('sent')}, not sent {end.get('not_sent')}"
           if end is not None else "; no end message") +
          (f"; {malformed} malformed passed over" if malformed else ""), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
