"""detctl acquire --format hdf5 under Wine against the simulator, its files read on the Linux
side by the readers users run: Debian's h5py, hdf5plugin, and for bitshuffle/LZ4 Debian's
bitshuffle module (Debian 12's hdf5plugin carries no bitshuffle filter).

Runs as  hdf5_record_test.py --build X64_BUILD_DIR --x86-build X86_BUILD_DIR [unittest args].
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import h5py
import hdf5plugin  # noqa: F401  (registers the filters it has, as a user's script does)
import bitshuffle.h5  # noqa: F401  (registers filter 32008 with h5py's HDF5)
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = X86_BUILD = None
EXIT_FAILED, EXIT_USAGE = 1, 2


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def detctl_args(build, work, *args):
    return [os.path.join(ROOT, "cmake", "wine-run"), os.path.join(build, "bin", "detctl.exe"),
            "--sdk", windows_path(os.path.join(build, "sdk")), "--work-dir", windows_path(work),
            *args]


def detctl(build, work, *args):
    """detctl under Wine: exit code, standard output and error output."""
    done = subprocess.run(detctl_args(build, work, *args), env=dict(os.environ, DETPROXY_BUILD=X86_BUILD),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def pattern(frame, width, height):
    """The simulator's first image of a frame (davrel/test_pattern.h), written anew here."""
    y, x = np.mgrid[0:height, 0:width].astype(np.int64)
    image = (((x + y) * 16 + frame * 256) & 0xFFFF) * 3 // 4
    cx = 48 + frame * 16 % 1856
    image = np.where((x - cx) ** 2 + (y - 160) ** 2 <= 48 * 48, 0xFFFF, image)
    counter = (y >= 16) & (y < 32) & (x >= 16) & (x < 16 + 16 * 16)
    bit = (frame >> np.clip(15 - (x - 16) // 16, 0, 15)) & 1
    image = np.where(counter, np.where(bit == 1, 0xFFFF, 0), image)
    return image.astype(np.uint16)


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


class Hdf5Recording(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hdf5-work-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def acquire(self, save, *args, build=None):
        code, out, err = detctl(build or BUILD, os.path.join(self.work, "w"), "--json", "acquire",
                                "--save", windows_path(save), "--format", "hdf5", *args)
        return code, (json.loads(out) if out.strip().startswith("{") else None), err

    def expect_frames(self, data, numbers, width, height):
        self.assertEqual(data.shape[1:], (height, width))
        for i, number in enumerate(numbers):
            self.assertTrue(np.array_equal(data[i], pattern(int(number), width, height)),
                            f"frame {number} (index {i}) differs from the simulator's pattern")

    def test_layout_filters_and_pixels_for_every_compression(self):
        width, height = 320, 256
        cases = [("none", None, ()), ("deflate", 1, (1,)), ("bslz4", 32008, (0, 2, 2, 0, 2))]
        for compression, filter_id, cd_values in cases:
            with self.subTest(compression=compression):
                save = os.path.join(self.work, compression)
                code, report, err = self.acquire(save, "--frames", "5", "--interval", "20",
                                                 "--size", f"{width}x{height}",
                                                 "--compression", compression)
                self.assertEqual(code, 0, err)
                self.assertEqual(report["not_saved"], 0)
                path = os.path.join(save, "recording.h5")
                self.assertEqual(report["hdf5"]["file"], windows_path(path))
                with h5py.File(path, "r") as f:
                    self.assertEqual(text(f["entry"].attrs["NX_class"]), "NXentry")
                    self.assertEqual(text(f["entry/instrument"].attrs["NX_class"]), "NXinstrument")
                    detector = f["entry/instrument/detector"]
                    self.assertEqual(text(detector.attrs["NX_class"]), "NXdetector")
                    group = f["entry/data"]
                    self.assertEqual(text(group.attrs["NX_class"]), "NXdata")
                    self.assertEqual(text(group.attrs["signal"]), "data")
                    start = text(f["entry/start_time"][()])
                    end = text(f["entry/end_time"][()])
                    self.assertRegex(start, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
                    self.assertRegex(end, r"^\d{4}-\d\d-\d\dT")
                    self.assertLessEqual(start, end)
                    # The settings at the start, with their units, and the frame size.
                    self.assertEqual(detector["ExposureTime"][()], 100)
                    self.assertEqual(text(detector["ExposureTime"].attrs["units"]), "ms")
                    self.assertEqual(text(detector["Temperature"].attrs["units"]), "degC")
                    self.assertEqual(detector["x_pixels_in_detector"][()], width)
                    self.assertEqual(detector["y_pixels_in_detector"][()], height)
                    data = group["data"]
                    self.assertEqual(detector["data"].id, data.id)  # a hard link, not a copy
                    self.assertEqual(data.shape, (5, height, width))
                    self.assertEqual(data.dtype, np.uint16)
                    self.assertEqual(data.chunks, (1, height, width))
                    self.assertEqual(data.maxshape, (None, height, width))
                    plist = data.id.get_create_plist()
                    if filter_id is None:
                        self.assertEqual(plist.get_nfilters(), 0)
                    else:
                        self.assertEqual(plist.get_nfilters(), 1)
                        found = plist.get_filter(0)
                        self.assertEqual((found[0], tuple(found[2])), (filter_id, cd_values))
                    numbers = group["frame_number"][()]
                    self.assertEqual(list(numbers), [int(s["frame"]) for s in report["saved"]])
                    times = group["frame_time"][()]
                    self.assertEqual(text(group["frame_time"].attrs["units"]), "ms")
                    self.assertTrue(np.all(np.diff(times) > 0), times)
                    self.expect_frames(data, numbers, width, height)

    def test_master_file_links_every_data_file(self):
        width, height = 256, 220
        save = os.path.join(self.work, "split")
        code, report, err = self.acquire(save, "--frames", "7", "--interval", "10",
                                         "--size", f"{width}x{height}", "--compression", "bslz4",
                                         "--frames-per-file", "3")
        self.assertEqual(code, 0, err)
        names = sorted(os.listdir(save))
        self.assertEqual(names, ["recording_data_000001.h5", "recording_data_000002.h5",
                                 "recording_data_000003.h5", "recording_master.h5"])
        self.assertEqual(report["hdf5"]["file"], windows_path(os.path.join(save, names[-1])))
        # Each saved frame names the data file that holds it.
        self.assertEqual([os.path.basename(s["file"].replace("\\", "/")) for s in report["saved"]],
                         [names[0]] * 3 + [names[1]] * 3 + [names[2]])
        with h5py.File(os.path.join(save, "recording_master.h5"), "r") as master:
            group = master["entry/data"]
            links = sorted(k for k in group.keys())
            self.assertEqual(links, ["data_000001", "data_000002", "data_000003"])
            for link, target in zip(links, names):
                found = group.get(link, getlink=True)
                self.assertIsInstance(found, h5py.ExternalLink)
                self.assertEqual((found.filename, found.path), (target, "/entry/data/data"))
            self.assertEqual(master["entry/instrument/detector/x_pixels_in_detector"][()], width)
            self.assertTrue(text(master["entry/end_time"][()]))
            frames = np.concatenate([group[link][()] for link in links])
            numbers = []
            for name in names[:3]:
                with h5py.File(os.path.join(save, name), "r") as data_file:
                    numbers += list(data_file["entry/data/frame_number"][()])
        self.assertEqual(len(frames), 7)
        self.assertEqual(numbers, [int(s["frame"]) for s in report["saved"]])
        for i, number in enumerate(numbers):
            self.assertTrue(np.array_equal(frames[i], pattern(int(number), width, height)), number)
        # The folder holds a recording now: another run refuses it without --overwrite.
        code, _, err = self.acquire(save, "--frames", "2", "--frames-per-file", "3")
        self.assertEqual(code, EXIT_USAGE, err)
        self.assertIn("already holds 4 files of a recording", err)

    def test_a_reader_follows_the_file_while_it_is_written(self):
        width, height = 320, 256
        save = os.path.join(self.work, "live")
        path = os.path.join(save, "recording.h5")
        process = subprocess.Popen(
            detctl_args(BUILD, os.path.join(self.work, "w"), "--json", "acquire", "--frames", "60",
                        "--interval", "50", "--size", f"{width}x{height}", "--save",
                        windows_path(save), "--format", "hdf5", "--compression", "bslz4",
                        "--set", "ExposureTime=40"),
            env=dict(os.environ, DETPROXY_BUILD=X86_BUILD), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        seen, live = [], {}
        deadline = time.monotonic() + 120
        f = None
        while process.poll() is None and time.monotonic() < deadline:
            if f is None:
                try:
                    f = h5py.File(path, "r", libver="latest", swmr=True)
                except OSError:
                    time.sleep(0.05)  # not there yet, or not yet written for readers that follow
                    continue
                data = f["entry/data/data"]
            data.refresh()
            count = data.shape[0]
            if count and (not seen or count != seen[-1]):
                seen.append(count)
                live[count - 1] = data[count - 1]  # the newest frame, the moment it shows
            time.sleep(0.05)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err.decode())
        self.assertIsNotNone(f, "the file never opened for a reader that follows it")
        f.close()
        self.assertEqual(json.loads(out)["not_saved"], 0)
        with h5py.File(path, "r") as done:
            self.assertEqual(done["entry/data/data"].shape[0], 60)
            # The settings as they were at the start, after --set.
            self.assertEqual(done["entry/instrument/detector/ExposureTime"][()], 40)
            # Each frame read while the file was written is the frame the file ends with.
            for index, frame in live.items():
                self.assertTrue(np.array_equal(frame, done["entry/data/data"][index]), index)
        # The count grew while the stream ran, frame by frame, not only at its end.
        self.assertGreaterEqual(len([c for c in seen if c < 60]), 5, seen)
        self.assertEqual(seen, sorted(seen))

    def test_every_frame_of_a_fifty_per_second_stream_of_full_frames_is_saved(self):
        # As the TIFF recording's test: a machine that stalls the event thread past the
        # simulator's four frames spoils a run without the recorder's fault; up to three runs.
        for compression in ("none", "bslz4"):
            with self.subTest(compression=compression):
                for run in range(3):
                    save = os.path.join(self.work, f"full-{compression}-{run}")
                    code, report, err = self.acquire(save, "--frames", "100", "--interval", "20",
                                                     "--size", "2048x1024",
                                                     "--compression", compression)
                    self.assertEqual(code, 0, err)
                    if report["not_posted"] == 0:
                        break
                    print(f"run {run} lost {report['not_posted']} frames", file=sys.stderr)
                self.assertEqual(report["received"], 100)
                self.assertEqual(report["not_posted"], 0)
                self.assertEqual(report["not_saved"], 0)
                self.assertEqual(report["errors"], [])
                with h5py.File(os.path.join(save, "recording.h5"), "r") as f:
                    data = f["entry/data/data"]
                    numbers = f["entry/data/frame_number"][()]
                    self.assertEqual(list(numbers), list(range(100)))
                    # Every tenth frame pixel for pixel (each is 4 MB to compare).
                    for i in range(0, 100, 10):
                        self.assertTrue(np.array_equal(data[i], pattern(i, 2048, 1024)), i)

    def test_a_full_disk_ends_the_recording_with_the_frames_so_far_readable(self):
        if os.geteuid() != 0:
            self.skipTest("a small file system needs root to mount")
        # The Wine server opens the files, and it runs outside any mount namespace the test
        # could make: the small file system is mounted where the server sees it, and unmounted
        # at the end.
        disk = tempfile.mkdtemp(prefix="hdf5-disk-")
        self.addCleanup(shutil.rmtree, disk, True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        width, height = 320, 256  # 160 KB a frame: the disk holds about 19
        code, report, err = self.acquire(disk, "--frames", "40", "--interval", "20",
                                         "--size", f"{width}x{height}")
        self.assertEqual(code, EXIT_FAILED, err)
        saved = len(report["saved"])
        self.assertGreater(saved, 0)
        self.assertLess(saved, 40)
        self.assertTrue(any("the disk is full" in e for e in report["errors"]), report["errors"])
        with h5py.File(os.path.join(disk, "recording.h5"), "r") as f:
            data = f["entry/data/data"]
            numbers = f["entry/data/frame_number"][()]
            self.assertEqual(data.shape[0], saved)
            self.assertEqual(len(numbers), saved)
            self.expect_frames(data, numbers, width, height)

    def test_the_32_bit_detctl_says_it_has_no_hdf5(self):
        code, report, err = self.acquire(os.path.join(self.work, "x86"), "--frames", "2",
                                         build=X86_BUILD)
        self.assertEqual(code, EXIT_USAGE)
        self.assertIn("built without HDF5", err)

    def test_options_that_only_hdf5_takes(self):
        cases = [(["--format", "tiff", "--compression", "bslz4"], "bslz4 is for HDF5"),
                 (["--format", "tiff", "--frames-per-file", "3"], "--frames-per-file is for HDF5")]
        for args, message in cases:
            with self.subTest(args=args):
                code, _, err = detctl(BUILD, os.path.join(self.work, "w"), "acquire", "--frames",
                                      "2", "--save", windows_path(os.path.join(self.work, "o")),
                                      *args)
                self.assertEqual(code, EXIT_USAGE)
                self.assertIn(message, err)


def main():
    global BUILD, X86_BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--x86-build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    X86_BUILD = os.path.abspath(args.x86_build)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
