"""Headless Chromium driven through its DevTools protocol (over websocket-client): open a page,
evaluate script in it, click and type as a user does, take screenshots."""
import base64
import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import websocket


class Chromium:
    def __init__(self, width=1400, height=1000, flags=()):
        # The profile, and the temporary folders Chromium makes for itself, which a killed
        # browser leaves behind: all in one folder that close() removes.
        self.folder = tempfile.mkdtemp(prefix="view-chromium-")
        self.profile = os.path.join(self.folder, "profile")
        temporary = os.path.join(self.folder, "tmp")
        os.makedirs(temporary)
        args = ["chromium", "--headless=new", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
                f"--window-size={width},{height}", *flags, "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox
        # A group of its own: its renderer and helper processes go with it, before its folder.
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, TMPDIR=temporary),
                                        start_new_session=True)
        port, path = self._devtools_port()
        self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", timeout=60)
        self.ids = itertools.count(1)
        self.session = None
        self.console = []

    def _devtools_port(self):
        """The port and path Chromium writes into its profile once it listens."""
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while True:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    words = f.read().split()
                if len(words) >= 2:
                    return words[0], words[1]
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("Chromium did not open its DevTools port")
            time.sleep(0.1)

    def close(self):
        try:
            self.socket.close()
        finally:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            shutil.rmtree(self.folder, ignore_errors=True)

    def call(self, method, **params):
        message = {"id": next(self.ids), "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("method") == "Runtime.consoleAPICalled":
                self.console.append(" ".join(str(a.get("value", a.get("description")))
                                             for a in reply["params"]["args"]))
            elif reply.get("method") == "Runtime.exceptionThrown":
                self.console.append(str(reply["params"]["exceptionDetails"]))
            if reply.get("id") == message["id"]:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def open(self, url):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.call("Page.navigate", url=url)
        self.wait_for(f"location.href === {json.dumps(url)} && document.readyState === 'complete'",
                      60, f"{url} loaded")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what):
        """The expression's value once it is truthy; fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not within {timeout} s; console: {self.console}")
            time.sleep(0.1)

    def click(self, selector):
        """A mouse click in the middle of the element, as a user makes it."""
        box = self.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                            " e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                      clickCount=1)

    def drag(self, selector, start, end):
        """Presses the mouse at start, moves and lets go at end: fractions of the element's box."""
        box = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"
                            " })()")
        at = [(box[0] + box[2] * x, box[1] + box[3] * y) for x, y in (start, end)]
        self.call("Input.dispatchMouseEvent", type="mousePressed", x=at[0][0], y=at[0][1],
                  button="left", clickCount=1)
        self.call("Input.dispatchMouseEvent", type="mouseMoved", x=at[1][0], y=at[1][1],
                  button="left", buttons=1)
        self.call("Input.dispatchMouseEvent", type="mouseReleased", x=at[1][0], y=at[1][1],
                  button="left", clickCount=1)

    def type_over(self, selector, text):
        """Clicks into the field, selects what it holds and types the text over it."""
        self.click(selector)
        self.call("Input.dispatchKeyEvent", type="keyDown", key="a", code="KeyA",
                  windowsVirtualKeyCode=65, modifiers=2, commands=["selectAll"])
        self.call("Input.dispatchKeyEvent", type="keyUp", key="a", code="KeyA",
                  windowsVirtualKeyCode=65, modifiers=2)
        self.call("Input.insertText", text=text)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
