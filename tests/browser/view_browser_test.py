"""detctl view in headless Chromium: the page shows the stream, its controls drive the view."""
import os
import time

from chromium import Chromium
from view_fixture import ViewFixture, detctl, main


class ViewInBrowser(ViewFixture):
    def test_the_page_shows_the_stream_and_writes_an_attribute(self):
        browser = Chromium()
        self.addCleanup(browser.close)
        browser.open(self.view.url)
        frame = "(Number(document.getElementById('frame').textContent) || 0)"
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
        self.assertEqual(browser.evaluate(state), "streaming")
        # The stream's rate as the tool measures it: 20 frames/s from the simulator, in time.
        browser.wait_for("Number(document.getElementById('rate').textContent) > 5", 30,
                         "the stream's rate")
        browser.evaluate("document.querySelector('aside').scrollTop = 0")
        os.makedirs(self.out, exist_ok=True)
        shot = os.path.join(self.out, "view.png")
        browser.screenshot(shot)
        print(f"screenshot: {shot}")
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    main()
