"""detctl view served beyond the loopback, and a service that goes away under it."""
import json
import time

from view_fixture import ViewFixture, main


class ViewBeyondLoopback(ViewFixture):
    view_args = ("--bind", "0.0.0.0")
    # The service's heartbeat stops a few seconds in, as when it dies: the proxy takes it for gone.
    scenario = "stop_beat_after_ms = 6000\n"

    def test_a_wide_bind_warns_and_a_start_without_a_service_says_it_did_not_start(self):
        # The URL names an address a browser can open, not the one of every interface.
        self.assertEqual(self.host, "127.0.0.1", self.view.url)
        deadline = time.monotonic() + 30
        while "not a loopback address" not in self.view.errors():
            self.assertLess(time.monotonic(), deadline, self.view.errors())
            time.sleep(0.2)
        self.assertIn("--bind 0.0.0.0", self.view.errors())

        ws = self.socket()
        self.answer(ws, "attributes")
        deadline = time.monotonic() + 60
        while True:
            ws.send(self.control(type="start"))
            answer = self.answer(ws, "state")
            if answer.get("result") == 6:  # not connected
                break
            self.assertLess(time.monotonic(), deadline, answer)
            time.sleep(0.5)
        self.assertEqual(answer["result"], 6, answer)  # not connected
        self.assertIs(answer["started"], False)
        self.assertIs(answer["streaming"], False)
        self.assertIn("refused", answer["meaning"])


if __name__ == "__main__":
    main()
