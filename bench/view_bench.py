"""The live view's benchmark: how many of the stream's frames the page shows, in Debian's headless
Chromium against detctl view under Wine, at 50 frames/s of 2048 x 1024 frames. The page is
watched from outside at every animation frame (how often the frame number on it changes), and the
stream's frames are counted by the tool over the same time; the figure is their ratio, goal 0.95.

  view_bench.py --build BUILD [--quick] [--json FILE]

The page of the 16-bit WebGL2 run is saved as BUILD/bench-view.png after its measurement.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "browser"))

from chromium import Chromium  # noqa: E402
from view_fixture import RunningView  # noqa: E402

GOAL = 0.95
# What the page is asked to draw, and the browser it is drawn in.
MODES = [
    ("8-bit, 2D canvas (no WebGL2)", "gray8", ["--disable-webgl"], False),
    ("8-bit, WebGL2", "gray8", [], False),
    ("16-bit, WebGL2", "gray16", [], False),
    ("16-bit, WebGL2, binned", "gray16", [], True),
]

# The mode whose page is saved as a screenshot, BUILD/bench-view.png (docs/view.png).
SCREENSHOT = "16-bit, WebGL2"

# Counts, at every animation frame, the changes of the frame number shown; the stream's
# received count from the frames' headers at the start and the end.
WATCH = """(() => {
  const w = window.benchWatch = {changes: 0, last: null, running: true, start: null, end: null};
  const number = () => document.getElementById('frame').textContent;
  const tick = () => {
    const n = number();
    if (w.last !== null && n !== w.last) ++w.changes;
    w.last = n;
    if (w.running) requestAnimationFrame(tick);
  };
  w.start = [performance.now(), view.frame.received, view.frame.number];
  requestAnimationFrame(tick);
  return true; })()"""
STOP = """(() => { const w = window.benchWatch; w.running = false;
  w.end = [performance.now(), view.frame.received, view.frame.number];
  return {changes: w.changes, start: w.start, end: w.end, bin: view.frame.bin,
          renderer: view.renderer, format: view.frame.format,
          latency: document.getElementById('paint-latency').textContent}; })()"""


def measure(url, fmt, flags, binned, seconds, screenshot=None):
    browser = Chromium(flags=flags)
    try:
        browser.open(url)
        browser.wait_for("view.frame !== null", 60, "a first frame")
        browser.evaluate("(() => { const s = document.getElementById('format');"
                         f" s.value = {json.dumps(fmt)}; s.dispatchEvent(new Event('change'));"
                         " })()")
        if binned:
            browser.evaluate("(() => { const b = document.getElementById('binned');"
                             " b.checked = true; b.dispatchEvent(new Event('change')); })()")
        want = 1 if fmt == "gray8" else 2
        browser.wait_for(f"view.frame.format === {want} &&"
                         f" (view.frame.bin > 1) === {json.dumps(binned)}", 30, "frames in the mode")
        time.sleep(1)  # settled: textures and tables made, the credit in use
        browser.evaluate(WATCH)
        time.sleep(seconds)
        r = browser.evaluate(STOP)
        if screenshot:  # the page as it is after the run, its own figures beside the stream's
            browser.evaluate("document.querySelector('aside').scrollTop = 0")
            browser.screenshot(screenshot)
    finally:
        browser.close()
    elapsed = (r["end"][0] - r["start"][0]) / 1000
    streamed = r["end"][1] - r["start"][1]
    return {"renderer": r["renderer"], "seconds": elapsed, "binning": r["bin"],
            "stream_fps": streamed / elapsed, "shown_fps": r["changes"] / elapsed,
            "ratio": r["changes"] / streamed if streamed else 0.0,
            "page_latency": r["latency"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()
    seconds = 2 if args.quick else 10
    work = tempfile.mkdtemp(prefix="view-bench-")
    view = RunningView(os.path.abspath(args.build), work,
                       ["--size", "2048x1024", "--interval", "20"])
    results = {}
    try:
        for name, fmt, flags, binned in MODES:
            shot = os.path.join(args.build, "bench-view.png") if name == SCREENSHOT else None
            results[name] = measure(view.url, fmt, flags, binned, seconds, shot)
    finally:
        code = view.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"view: 2048 x 1024 frames every 20 ms, {seconds} s each, goal shown/stream >= {GOAL}")
    for name, r in results.items():
        print(f"  {name:30} stream {r['stream_fps']:5.1f} frames/s  shown {r['shown_fps']:5.1f}"
              f"  shown/stream {r['ratio']:.2f}  to the screen {r['page_latency']}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=2)
    produced = all(r["stream_fps"] > 0 and r["shown_fps"] > 0 for r in results.values())
    if code != 0:
        print(f"view: detctl view ended with {code}: {view.errors()}", file=sys.stderr)
    return 0 if produced and code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
