"""Saves a screenshot of a running detctl view once its page shows a frame:
    /usr/bin/python3 tests/browser/screenshot.py URL FILE [WIDTHxHEIGHT]
Chromium's own --screenshot takes its picture when the page has loaded, before the first frame
has come over the page's WebSocket; this waits for the frame counter instead. As root Chromium
runs without its sandbox (it refuses to start as root with it)."""
import sys

from chromium import Chromium


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    url, path = sys.argv[1], sys.argv[2]
    width, height = (int(n) for n in (sys.argv[3] if len(sys.argv) == 4 else "1400x1000")
                     .split("x"))
    browser = Chromium(width, height)
    try:
        browser.open(url)
        frame = "(Number(document.getElementById('frame').textContent) || 0)"
        first = browser.wait_for(frame, 30, "a first frame on the page")
        # The frame after the first: the picture and the figures are drawn by then.
        browser.wait_for(f"{frame} > {first}", 30, "the next frame")
        browser.screenshot(path)
    finally:
        browser.close()
    print(f"{path}: taken after frame {first}")


if __name__ == "__main__":
    main()
