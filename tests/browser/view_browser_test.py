"""detctl view in headless Chromium: the page shows the stream, its controls drive the view."""
import os
import time

from chromium import Chromium
from view_fixture import ViewFixture, detctl, main

# The picture's RGBA as it is on the screen, whether drawn through WebGL2 or on a 2D canvas. A
# WebGL canvas is read in the task that drew it (its buffer is not kept once shown), so the
# frame on the screen is drawn once more, as it is, without counting.
PIXELS = ("(() => { const c = renderer.canvas;"
          " if (view.renderer === 'webgl2') renderer.draw(...view.shownWindow);"
          " const"
          " t = Object.assign(document.createElement('canvas'), {width: c.width, height: c.height}),"
          " x = t.getContext('2d'); x.drawImage(c, 0, 0);"
          " return x.getImageData(0, 0, c.width, c.height).data; })()")


class ViewInBrowser(ViewFixture):
    def test_the_page_shows_the_stream_and_writes_an_attribute(self):
        browser = Chromium()
        self.addCleanup(browser.close)
        browser.open(self.view.url)
        frame = "(Number(document.getElementById('frame').textContent) || 0)"
        first = browser.wait_for(frame, 30, "a first frame on the page")
        browser.wait_for(f"{frame} > {first}", 30, "the frame counter advancing")
        # The picture is the test pattern: a ramp, a disc and the counter cells, not one grey.
        shades = browser.wait_for(f"""(() => {{
            const d = {PIXELS}, seen = new Set();
            for (let i = 0; i < d.length; i += 4 * 97) seen.add(d[i]);
            return seen.size >= 64 && seen.has(0) && seen.has(255) ? seen.size : 0; }})()""",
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
        # Debian's headless Chromium has WebGL2 (SwiftShader): the page takes 16-bit frames and
        # draws them on the GPU. A window of the page's own redraws the frame it has, no upload.
        self.assertEqual(browser.evaluate("[view.renderer, view.format]"), ["webgl2", "gray16"])
        white = f"(() => {{ const d = {PIXELS}; let n = 0;" \
                " for (let i = 0; i < d.length; i += 4) n += d[i] === 255; return n; })()"
        before = browser.evaluate(f"[view.uploads, view.draws, {white}, {frame}]")
        browser.evaluate("(() => { for (const [id, v] of [['low', 1000], ['high', 2000]]) {"
                         " const e = document.getElementById(id); e.value = v;"
                         " e.dispatchEvent(new Event('change')); } })()")
        after = browser.evaluate(f"[view.uploads, view.draws, {white}, {frame}]")
        self.assertEqual((after[0], after[3]), (before[0], before[3]), (before, after))
        self.assertGreater(after[1], before[1], (before, after))
        self.assertGreater(after[2], before[2] * 2, (before, after))  # most of the ramp is white
        browser.click("#start")
        browser.wait_for(f"{state} === 'streaming' && {frame} !== {held}", 30,
                         "the stream running again")

        # The other pixels: 8-bit frames rendered by the server, on the GPU as well.
        browser.evaluate("(() => { const s = document.getElementById('format');"
                         " s.value = 'gray8'; s.dispatchEvent(new Event('change')); })()")
        browser.wait_for("view.frame && view.frame.format === 1", 30, "frames in 8 bits")
        before = browser.evaluate(frame)
        browser.wait_for(f"{frame} !== {before}", 30, "8-bit frames coming")
        self.assertEqual(browser.evaluate(state), "streaming")
        # The stream's rate as the tool measures it: 20 frames/s from the simulator, in time.
        browser.wait_for("Number(document.getElementById('rate').textContent) > 5", 30,
                         "the stream's rate")
        # The screenshot: automatic contrast and 16-bit frames again.
        browser.click("#automatic")
        browser.evaluate("(() => { const s = document.getElementById('format');"
                         " s.value = 'gray16'; s.dispatchEvent(new Event('change')); })()")
        browser.wait_for("view.automatic && view.frame.format === 2", 30, "16-bit frames again")
        browser.evaluate("document.querySelector('aside').scrollTop = 0")
        os.makedirs(self.out, exist_ok=True)
        shot = os.path.join(self.out, "view.png")
        browser.screenshot(shot)
        print(f"screenshot: {shot}")
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_browser_without_webgl2_takes_8_bit_frames(self):
        browser = Chromium(flags=["--disable-webgl"])
        self.addCleanup(browser.close)
        browser.open(self.view.url)
        frame = "(Number(document.getElementById('frame').textContent) || 0)"
        first = browser.wait_for(frame, 30, "a first frame on the page")
        browser.wait_for(f"{frame} > {first}", 30, "the frame counter advancing")
        self.assertEqual(browser.evaluate("[view.renderer, view.format, view.frame.format]"),
                         ["2d", "gray8", 1])
        shades = browser.wait_for(f"""(() => {{
            const d = {PIXELS}, seen = new Set();
            for (let i = 0; i < d.length; i += 4 * 97) seen.add(d[i]);
            return seen.size >= 64 && seen.has(0) && seen.has(255) ? seen.size : 0; }})()""",
                                  30, "a picture with black, white and the shades between")
        self.assertGreaterEqual(shades, 64)


if __name__ == "__main__":
    main()
