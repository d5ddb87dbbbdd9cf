"""The command bridge from the framed client page: allowed calls, and every kind of refusal."""

import time
import unittest

from harness import ProgramCase, alert_line, page_polls, wait_for

INVOKE = ("try { report({value: await window.__ZARN__.core.invoke(%s)}); } "
          "catch (e) { report({error: String(e)}); }")


class Bridge(ProgramCase):

    def call(self, args, target="tessaly.html"):
        return self.server.run_in_page(INVOKE % args, target)["value"]

    def test_call_from_the_frame_under_a_top_document_of_its_own_origin_goes_through(self):
        page = self.server.run_in_page(
            "var value = await window.__ZARN__.core.invoke('alert_detected', {name: 'Bridge check'}); "
            "report({value: value, framed: window.top !== window, secure: window.isSecureContext, "
            "sameOrigin: window.top.location.origin === location.origin})")
        # The frame document on top is the start address's, so the framed page is first-party.
        self.assertEqual(page["value"], {"value": None, "framed": True, "secure": True, "sameOrigin": True})
        self.assertIn(alert_line("Bridge check"), self.program.output())

    def test_page_channel_object_is_fixed(self):
        page = self.server.run_in_page(
            "var d = Object.getOwnPropertyDescriptor(window, '__zarn_ipc'); "
            "var replaced = true; try { window.__zarn_ipc = null; } catch (e) {} "
            "replaced = window.__zarn_ipc === null; "
            "report({post: typeof d.value.postMessage, frozen: Object.isFrozen(d.value), "
            "writable: d.writable, enumerable: d.enumerable, configurable: d.configurable, replaced: replaced})")
        self.assertEqual(page["value"], {"post": "function", "frozen": True, "writable": False,
                                         "enumerable": False, "configurable": False, "replaced": False})

    def test_refused_calls_log_nothing(self):
        cases = [
            ("name as a number", "'alert_detected', {name: 5}",
             "invalid args `name` for command `alert_detected`: expected a string, got a number"),
            ("opener", None, "Command opener:open_url not allowed by ACL"),
            ("unknown command", "'no_such_command', {}", "Command no_such_command not allowed by ACL"),
        ]
        before = self.program.output()
        for label, args, expected in cases:
            with self.subTest(label):
                if args is None:
                    page = self.server.run_in_page(
                        "try { await window.__ZARN__.opener.openUrl('https://localhost/'); report({value: 'opened'}); } "
                        "catch (e) { report({error: String(e)}); }")["value"]
                else:
                    page = self.call(args)
                self.assertEqual(page, {"error": expected})
        time.sleep(0.5)
        self.assertEqual(self.program.output(), before)

    def test_request_without_origin_reaches_no_handler(self):
        # A no-cors request carries no Origin header: it is refused before the command runs.
        page = self.server.run_in_page(
            "var r = await fetch('ipc://localhost/alert_detected', {method: 'POST', mode: 'no-cors', "
            "body: JSON.stringify({name: 'No origin'})}); report(r.type)")
        self.assertEqual(page["value"], "opaque")
        time.sleep(0.5)
        self.assertNotIn(alert_line("No origin"), self.program.output())

    def test_pages_on_other_origins_are_refused(self):
        origins = [
            ("another port", f"https://localhost:{self.server.alt_port}"),
        ]
        for label, origin in origins:
            with self.subTest(label):
                probe = f"probe={label.replace(' ', '-')}"
                self.server.run_in_page(
                    f"await report(1); location.href = '{origin}/PinPoint/tessaly.html?{probe}';")
                page = self.call(f"'alert_detected', {{name: 'From {label}'}}", target=probe)
                self.assertEqual(page, {"error": "Command alert_detected not allowed by ACL"})
                self.server.run_in_page(
                    f"await report(1); location.href = '{self.server.url('/ha')}';", target=probe)
                self.assertNotIn(alert_line(f"From {label}"), self.program.output())

    def test_plain_http_pages_never_load_in_the_frame(self):
        # Under an https top document a plain-http page is mixed content: the frame never leaves the
        # alert page for it, so no http page can reach the bridge at all.
        for label, origin in [("plain http", f"http://localhost:{self.server.http_port}"),
                              ("another host", f"http://127.0.0.1:{self.server.http_port}")]:
            with self.subTest(label):
                since = time.time() * 1000
                self.server.run_in_page(f"await report(1); location.href = '{origin}/PinPoint/tessaly.html';")
                time.sleep(3)
                asked = [r for r in self.server.requests() if r["time"] >= since and r["scheme"] == "http"]
                self.assertEqual(asked, [])
                refreshed = time.time() * 1000
                wait_for(lambda: page_polls(self.server, refreshed), 10, interval=0.1,
                         message="the alert page to keep refreshing")


if __name__ == "__main__":
    unittest.main()
