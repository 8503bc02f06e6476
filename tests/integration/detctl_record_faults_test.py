"""detctl acquire --save under faults that only the machine around Wine can make: a disk that
fills (a small tmpfs), a read-only folder (a read-only tmpfs), and Ctrl+C once and twice. What was
saved is read back with tifffile, as an image reader opens it.

The disks are mounted in a mount namespace of their own (unshare -m), with a Wine server of its
own there: Wine's server opens the files, so it must see the mounts. Without the right to make a
namespace the disk cases are skipped.

Run as  SCRIPT --build BUILD_DIR [unittest arguments].
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def detctl_command(work, *args):
    return [os.path.join(ROOT, "cmake", "wine-run"), os.path.join(BUILD, "bin", "detctl.exe"),
            "--sdk", windows_path(os.path.join(BUILD, "sdk")), "--work-dir", windows_path(work),
            *args]


def environment():
    return dict(os.environ, DETPROXY_BUILD=BUILD,
                WINEPREFIX=os.environ.get("WINEPREFIX", os.path.join(BUILD, "wineprefix")))


# In the namespace: the disk mounted, the Wine server's folder hidden behind an empty one (so
# that a server of this namespace starts, which opens the files on the disk), detctl run, what
# the disk holds copied out, and the namespace's server ended.
ON_A_DISK = r"""
set -e
mount -t tmpfs -o "$DISK_OPTIONS" tmpfs "$DISK"
mkdir -p "$DISK/existing"
[ -z "$READ_ONLY" ] || mount -o remount,ro "$DISK"
wine_tmp=$("$WINE_RUN" --tmpdir)
if [ -f "$WINEPREFIX/wineserver" ]; then server=$wine_tmp/$(cat "$WINEPREFIX/wineserver")
else server=/tmp/.wine-$(id -u); fi
mkdir -p "$server"
mount -t tmpfs -o mode=700 tmpfs "$server"
# That server saves the registry when it ends: into an overlay of the prefix, so that the
# prefix stays the one of the server outside.
mkdir -p "$OUT/prefix-changes" "$OUT/prefix-work"
mount -t overlay overlay \
  -o "lowerdir=$WINEPREFIX,upperdir=$OUT/prefix-changes,workdir=$OUT/prefix-work" "$WINEPREFIX"
set +e
"$@" >"$OUT/stdout" 2>"$OUT/stderr"
echo $? >"$OUT/rc"
cp -r "$DISK/." "$OUT/disk/"
"$WINE_RUN" wineserver -k 2>/dev/null
exit 0
"""


def can_make_namespaces():
    return subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", "/mnt"],
                          capture_output=True).returncode == 0


class Run:
    def __init__(self, out):
        with open(os.path.join(out, "rc")) as f:
            self.rc = int(f.read())
        with open(os.path.join(out, "stdout"), encoding="utf-8") as f:
            self.out = f.read()
        with open(os.path.join(out, "stderr"), encoding="utf-8") as f:
            self.err = f.read()
        self.disk = os.path.join(out, "disk")

    def report(self):
        return json.loads(self.out)


class DiskFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="record-faults-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def on_disk(self, options, read_only, folder, *args):
        """detctl with --save into that folder of a tmpfs of those mount options: what it
        printed and what the disk held after it."""
        here = tempfile.mkdtemp(dir=self.tmp)
        disk, out, work = (os.path.join(here, n) for n in ("disk", "out", "work"))
        for d in (disk, out, work, os.path.join(out, "disk")):
            os.makedirs(d, exist_ok=True)
        env = dict(environment(), DISK=disk, DISK_OPTIONS=options, OUT=out,
                   WINE_RUN=os.path.join(ROOT, "cmake", "wine-run"),
                   READ_ONLY="1" if read_only else "")
        subprocess.run(["unshare", "-m", "bash", "-c", ON_A_DISK, "bash",
                        *detctl_command(work, *args, "--save",
                                        windows_path(os.path.join(disk, folder)))], env=env, stdin=subprocess.DEVNULL,
                       timeout=180, check=True)
        return Run(out)

    def test_a_full_disk_keeps_what_was_written_before_it(self):
        # 1 MB takes about seven frames of 256 x 256 (128 KB); thirty are planned.
        for stack in (True, False):
            with self.subTest(stack=stack):
                run = self.on_disk("size=1m", False, "run", "--json", "acquire", "--frames",
                                   "30", "--size", "256x256", "--interval", "5",
                                   *(["--stack"] if stack else []))
                self.assertEqual(run.rc, 1, run.err)
                report = run.report()
                saved = report["saved"]
                self.assertGreater(len(saved), 0)
                self.assertLess(len(saved), 30)
                folder = os.path.join(run.disk, "run")
                if stack:
                    self.assertEqual(os.listdir(folder), ["stack.tif"])
                    with tifffile.TiffFile(os.path.join(folder, "stack.tif")) as tif:
                        self.assertEqual(len(tif.pages), len(saved))
                        self.assertEqual(tif.imagej_metadata["images"], len(saved))
                        self.assertEqual(tif.series[0].shape, (len(saved), 256, 256))
                        tif.asarray()
                        for page, frame in zip(tif.pages, saved):
                            self.assertTrue(page.tags["PageName"].value.startswith(
                                f"frame {frame['frame']} at "))
                else:
                    # Every file left is a whole frame: none half written, none empty.
                    names = sorted(os.listdir(folder))
                    self.assertEqual(names, [f"frame_{i:06d}.tif" for i in range(len(saved))])
                    for name in names:
                        self.assertEqual(tifffile.imread(os.path.join(folder, name)).shape,
                                         (256, 256))
                self.assertEqual(report["not_saved_writing_stopped"],
                                 report["received"] - len(saved))
                # The reason once, and nothing on the error stream but the warning before the
                # stream.
                self.assertEqual(len(report["errors"]), 1, report["errors"])
                self.assertIn("the disk is full", report["errors"][0])
                self.assertEqual(run.err.count("\n"), 1, run.err)
                self.assertIn("warning: the disk of", run.err)

    def test_a_read_only_folder_is_refused_before_the_stream(self):
        for extra in ([], ["--stack"]):
            with self.subTest(extra=extra):
                run = self.on_disk("size=1m", True, "existing", "acquire", "--frames", "20",
                                   "--size", "64x32", "--interval", "5", *extra)
                self.assertEqual(run.rc, 2, run.err)
                self.assertEqual(run.err.count("\n"), 1, run.err)
                self.assertIn("cannot write into the folder", run.err)
                self.assertNotIn("frames received", run.out)


class Interrupt(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="record-interrupt-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folder = os.path.join(self.tmp, "run")
        self.stack = os.path.join(self.folder, "stack.tif")

    def start(self, *args):
        # A group of its own, to which Ctrl+C goes as from a terminal.
        process = subprocess.Popen(
            detctl_command(self.tmp, "--json", "acquire", "--stack", "--save",
                           windows_path(self.folder), *args),
            env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: process.poll() is not None or
                        os.killpg(process.pid, signal.SIGKILL))
        return process

    def wait_for_pages(self, process, size):
        """Until the stack holds that many bytes: the stream and the writing are under way."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(self.stack) and os.path.getsize(self.stack) >= size:
                return
            time.sleep(0.05)
        self.fail(f"no stack of {size} bytes grew (exit {process.poll()})")

    def test_once_stops_the_stream_and_reports(self):
        process = self.start("--frames", "100000", "--size", "256x256", "--interval", "10")
        self.wait_for_pages(process, 4 * 256 * 256 * 2)
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        report = json.loads(out)
        self.assertTrue(report["interrupted"])
        self.assertLess(report["received"], 100000)
        saved = len(report["saved"])
        self.assertEqual(saved, report["received"])  # what the writers held was written
        with tifffile.TiffFile(self.stack) as tif:
            self.assertEqual(len(tif.pages), saved)
            self.assertEqual(tif.imagej_metadata["images"], saved)
            self.assertEqual(tif.series[0].shape, (saved, 256, 256))

    def test_twice_ends_at_once_and_leaves_a_readable_stack(self):
        # Compressed full frames at the top rate: the writers fall far behind, so the first
        # Ctrl+C has much left to write when the second comes.
        process = self.start("--frames", "100000", "--size", "2048x1024", "--interval", "0",
                             "--compression", "deflate", "--buffer-mb", "512")
        self.wait_for_pages(process, 4 * 2048 * 1024 // 4)
        os.killpg(process.pid, signal.SIGINT)
        time.sleep(0.3)
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(out, b"", "no summary: it did not wait for the writers")
        self.assertIn(b"interrupted again: ended at once", err)
        with tifffile.TiffFile(self.stack) as tif:
            # The count is set after each page: at most the page under way is not in it.
            pages = len(tif.pages)
            self.assertGreater(pages, 0)
            self.assertIn(tif.imagej_metadata["images"], (pages, pages - 1))
            tif.asarray(key=range(tif.imagej_metadata["images"]))


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    if not can_make_namespaces():
        DiskFaults.__unittest_skip__ = True
        DiskFaults.__unittest_skip_why__ = "no mount namespace can be made here (unshare -m)"
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
