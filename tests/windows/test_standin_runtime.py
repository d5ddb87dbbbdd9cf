"""The real program under Wine against a stand-in WebView2 runtime (standin_runtime/loader.cpp) that
follows the runtime's documented contract, not the program's assumptions: a copy of the program sits in
a test folder beside the stand-in loader, never the build output's. The page's alert goes to the
address the program's own injected bridge script calls, read out of that script, with the alert
server's Origin; the stand-in hands the request to the program only where a real runtime would raise
WebResourceRequested. What counts is what a user sees: the alert line on standard output and the window
shown and pinned on top for five seconds."""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import (CLIENT_PROGRAM, EVENT_LOG_TRACE, PRODUCT_NAME, PROGRAM, WINDOW_TITLE,  # noqa: E402
                          WineCase, event_log_records, wait_for, windows_path)

STANDIN_LOADER = os.environ.get("CORLITH_STANDIN_LOADER", "")
ALERT_SERVER = os.environ.get("CORLITH_ALERT_SERVER", "alerts.corlith.example")
ALERT_ORIGIN = "https://" + ALERT_SERVER
# The application's own pages on Windows: the asset scheme as WebView2 hosts reach it.
OWN_ORIGIN = "http://zarn.localhost"
PAGE_REQUEST_TAG = 0x5752  # the stand-in's word for "the page makes this request now"
SCRIPT_RESULT_TAG = 0x5753  # "the page's scripts evaluate to this JSON from now on"
PAGE_CLOSE_TAG = 0x5754  # "the page calls window.close()"
# What the top document answers the program's probe with: its watched frame's monitor polled, or not.
POLLING = json.dumps({"polled": [ALERT_ORIGIN + "/PinPoint/tessaly.html"], "frames": 1, "signIn": False})
SILENT = json.dumps({"polled": [], "frames": 1, "signIn": False})
# The tray tooltip's line while the browser's runtime cannot start.
NO_BROWSER_LINE = "Browser runtime not working \u2014 retrying"
# The command bridge script defines its base and its page-channel tag as JSON string literals.
BRIDGE_BASE = re.compile(r'var base = ("(?:[^"\\]|\\.)*");')
CHANNEL_TAG = re.compile(r'var tag = ("(?:[^"\\]|\\.)*");')


START = ALERT_ORIGIN + "/ha"
CLIENT_PAGE_FILE = ALERT_ORIGIN + "/PinPoint/tessaly.html"

# How the stand-in behaves from its start, for the tests that need it (standin-mode.json).
MODES = {
    "test_a_start_that_hangs_and_a_bridge_that_never_answers_still_bring_the_alert": {"hung_environments": 1},
    # The alert server sends the start address on to its client page file, as it does for a client.
    "test_the_alert_page_is_framed_in_a_document_of_the_alert_servers_own_origin": {
        "redirects": {START: CLIENT_PAGE_FILE}},
    # Four tries in a row: with the back-off, the runtime stays broken for 15 to 30 s.
    "test_a_runtime_that_cannot_start_is_named_and_the_server_is_not": {"failing_environments": 4},
}

# The tests that read the system log's events from Wine's trace of them.
TRACED = {"test_an_update_closes_the_client_and_its_supervisor_starts_it_again"}


def encode_uri_component(text):
    """JavaScript's encodeURIComponent, which the bridge script applies to the command name."""
    return urllib.parse.quote(text, safe="-_.!~*'()")


class StandInCase(WineCase):
    # Added to the program's environment.
    program_env = None

    def setUp(self):
        if not STANDIN_LOADER:
            self.skipTest("no stand-in loader built")
        self.folder = tempfile.mkdtemp(prefix="standin-", dir=self.wine.scratch)
        program = os.path.join(self.folder, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, program)
        # The client the program (a supervisor) starts, from beside it.
        shutil.copy(CLIENT_PROGRAM, os.path.join(self.folder, os.path.basename(CLIENT_PROGRAM)))
        shutil.copy(STANDIN_LOADER, os.path.join(self.folder, "WebView2Loader.dll"))
        self.journal_path = os.path.join(self.folder, "standin-journal.jsonl")
        if self._testMethodName in MODES:
            with open(os.path.join(self.folder, "standin-mode.json"), "w", encoding="utf-8") as mode:
                json.dump(MODES[self._testMethodName], mode)
        env = dict(self.program_env or {})
        if self._testMethodName in TRACED:
            env["WINEDEBUG"] = EVENT_LOG_TRACE
        self.program = self.wine.launch(windows_path(program), env=env or None)

    def journal(self):
        try:
            with open(self.journal_path, encoding="utf-8") as journal:
                return [json.loads(line) for line in journal if line.strip()]
        except FileNotFoundError:
            return []

    def events(self, kind):
        return [entry for entry in self.journal() if entry["event"] == kind]

    def main_window(self, **match):
        found = self.wine.windows(**{"class": "ZarnWindow", "title": WINDOW_TITLE}, **match)
        return found[0] if found else None

    def bridge_base(self):
        """The base the injected bridge script calls, as the program handed it to the runtime."""
        for script in self.events("script"):
            if "__ZARN__" in script["text"]:
                found = BRIDGE_BASE.search(script["text"])
                self.assertIsNotNone(found, "the bridge script defines no base")
                return json.loads(found.group(1))
        return None

    def channel_tag(self):
        """The tag the injected bridge script puts on calls it sends over the page channel."""
        for script in self.events("script"):
            if "__ZARN__" in script["text"]:
                found = CHANNEL_TAG.search(script["text"])
                self.assertIsNotNone(found, "the bridge script has no page-channel road")
                return json.loads(found.group(1))
        return None

    def page_word(self, word):
        """Tells the stand-in what the page does now."""
        control = wait_for(lambda: self.wine.windows(**{"class": "CorlithStandInRuntime"}), 30,
                           message="the stand-in's control window")[0]
        self.assertTrue(self.wine.send(control["hwnd"], PAGE_REQUEST_TAG, json.dumps(word)))

    def page_request(self, uri, origin, arguments, **extra):
        """Makes the page send one bridge request; returns how many requests the journal held before."""
        before = len(self.events("request"))
        self.page_word({"uri": uri, "method": "POST", "body": json.dumps(arguments),
                        "headers": {"Origin": origin, "Content-Type": "application/json"}, **extra})
        return before

    def answer(self, before):
        """What became of the request sent after `before` earlier ones."""
        return wait_for(lambda: len(self.events("request")) > before and self.events("request")[before], 30,
                        message="the request's outcome")

    def tray_tooltips(self):
        """The texts of the program's tray tooltip, as Wine's tooltip windows hold them."""
        return [text for tooltip in self.wine.probe("tooltips") for text in tooltip["texts"]
                if text.startswith(PRODUCT_NAME)]

    def hide_main_window(self):
        """Alt+F4, as a user closes the window: it goes to the notification area."""
        window = self.wine.x_window(WINDOW_TITLE)
        self.wine.xdotool("windowactivate", "--sync", window)
        wait_for(lambda: self.main_window(foreground=True), 30, message="the window to take the focus")
        self.wine.xdotool("key", "alt+F4")
        wait_for(lambda: self.main_window(visible=False), 30, message="the window to hide")


class OverridesInTheEnvironment(StandInCase):
    """A user's environment names another profile, a debugging port and another runtime: the loader
    finds none of it when the program creates the environment."""

    program_env = {
        "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=9222",
        "WEBVIEW2_USER_DATA_FOLDER": "C:\\elsewhere",
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\other-runtime",
    }

    def test_the_loader_sees_no_webview2_variable(self):
        [environment] = wait_for(lambda: self.events("environment"), 60, message="the environment's creation")
        self.assertEqual(environment["webview2_variables"], [])
        self.assertNotIn("remote-debugging", environment.get("arguments", ""))
        self.assertNotIn("elsewhere", environment["user_data_folder"])
        # The program watches as ever.
        wait_for(lambda: self.main_window(), 60, message="the main window")


class StandInRuntime(StandInCase):
    def test_an_alert_on_the_page_reaches_the_program(self):
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load")
        base = wait_for(self.bridge_base, 30, message="the bridge script")
        bridge = base + "/" + encode_uri_component("alert_detected")

        with self.subTest("a page of another origin is refused"):
            answer = self.answer(self.page_request(bridge, "https://elsewhere.example", {"name": "Forged"}))
            self.assertTrue(answer["raised"], f"the runtime never hands the program a request to {bridge}")
            self.assertEqual(answer["status"], 400)
            self.assertEqual(answer["body"], "Command alert_detected not allowed by ACL")
            self.assertFalse(self.main_window()["topmost"])
            self.assertEqual(self.program.stdout(), "")

        self.hide_main_window()
        before = self.page_request(bridge, ALERT_ORIGIN, {"name": "Fire drill"})
        shown = wait_for(lambda: self.main_window(visible=True, topmost=True), 10,
                         message="the window to be shown and pinned on top")
        pinned = time.monotonic()
        answer = self.answer(before)
        self.assertTrue(answer["raised"], f"the runtime never hands the program a request to {bridge}")
        self.assertEqual(answer["status"], 200, answer)
        wait_for(lambda: "[VigiloGuard] Alert: Fire drill\n" in self.program.stdout(), 10, message="the alert line")
        wait_for(lambda: self.main_window(topmost=False), 15, message="the pin to be released")
        self.assertGreater(time.monotonic() - pinned, 4)
        self.assertFalse(shown["iconic"])
        self.assertTrue(self.main_window(visible=True))

        with self.subTest("a page of the application's own origin is allowed"):
            answer = self.answer(self.page_request(bridge, OWN_ORIGIN, {"name": "Own page"}))
            self.assertEqual(answer["status"], 200, answer)
            wait_for(lambda: "[VigiloGuard] Alert: Own page\n" in self.program.stdout(), 10,
                     message="the own page's alert line")

        self.assertEqual(self.program.stdout(),
                         "[VigiloGuard] Alert: Fire drill\n[VigiloGuard] Alert: Own page\n")


    def test_an_alert_gets_through_the_page_channel_when_the_runtime_refuses_the_bridge(self):
        """A runtime that keeps public pages from local addresses refuses the bridge request on its way;
        the bridge script then sends the same call with window.chrome.webview.postMessage, as the
        format in its own text says. The program judges each call by the document the runtime names
        as its sender, never by what the message says: the alert page's own frame and the top-level
        page get through, a frame of another site inside the same page does not."""
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load")
        base = wait_for(self.bridge_base, 30, message="the bridge script")
        tag = self.channel_tag()
        command = encode_uri_component("alert_detected")

        def call(number, name):
            return f"{tag}\n{number}\n{command}\n" + json.dumps({"name": name})

        def answer_to(frame, number):
            return wait_for(lambda: next((e for e in self.events("web_message_to_page")
                                          if e["frame"] == frame and e["json"].get(tag) == number), None), 30,
                            message=f"the answer to call {number}")

        answer = self.answer(self.page_request(base + "/" + command, ALERT_ORIGIN, {"name": "Fire drill"},
                                               local_network_access="refused"))
        self.assertFalse(answer["raised"])

        self.page_word({"frame": {"name": "alerts", "uri": ALERT_ORIGIN + "/ha/list"}})
        self.page_word({"frame": {"name": "banner", "uri": "https://elsewhere.example/ad"}})
        wait_for(lambda: len(self.events("frame_created")) == 2, 30, message="the frames")

        with self.subTest("a frame of another site is refused"):
            self.page_word({"message": call(1, "Forged"), "from": "banner"})
            self.assertEqual(answer_to("banner", 1)["json"],
                             {tag: 1, "status": 400, "body": "Command alert_detected not allowed by ACL"})
            self.assertFalse(self.main_window()["topmost"])
            self.assertEqual(self.program.stdout(), "")

        self.hide_main_window()
        self.page_word({"message": call(2, "Fire drill"), "from": "alerts"})
        wait_for(lambda: self.main_window(visible=True, topmost=True), 10,
                 message="the window to be shown and pinned on top")
        self.assertEqual(answer_to("alerts", 2)["json"]["status"], 200)
        wait_for(lambda: "[VigiloGuard] Alert: Fire drill\n" in self.program.stdout(), 10, message="the alert line")

        with self.subTest("the top-level alert page gets through"):
            self.page_word({"message": call(3, "Flood")})
            self.assertEqual(answer_to(None, 3)["json"]["status"], 200)
            wait_for(lambda: "[VigiloGuard] Alert: Flood\n" in self.program.stdout(), 10, message="the second alert")

        self.assertEqual(self.program.stdout(), "[VigiloGuard] Alert: Fire drill\n[VigiloGuard] Alert: Flood\n")

    def test_a_start_that_hangs_and_a_bridge_that_never_answers_still_bring_the_alert(self):
        """The runtime takes the first environment's creation and never completes it (another browser
        process holds the profile): the tray icon is there meanwhile; once the creation's time is up the
        window comes, the page is reported not watching, and a new environment is made. Then the page's
        bridge requests meet a runtime that holds one on its way (a preflight never completed) and hands
        another over without its Origin; the bridge script sends each call over the page channel too,
        under the same number, as its own text says. Each alert is printed once, whichever road brought
        it first, and the held request, let through later, prints nothing more. A frame of another site
        that sends a call gets nothing through."""
        wait_for(lambda: self.events("environment"), 60, message="the first environment")
        self.assertTrue(self.events("environment")[0]["hung"])
        wait_for(self.wine.tray_icon, 30, message="the tray icon while the browser is being created")
        self.assertIsNone(self.main_window(visible=True))

        wait_for(lambda: self.main_window(visible=True), 90, message="the main window once creation gave up")
        wait_for(lambda: "the browser could not be started: WebView2: creating the environment failed" in
                 self.program.stderr(), 10, message="the line saying why")
        self.assertIn("0x800705B4", self.program.stderr())
        wait_for(lambda: len(self.events("environment")) == 2, 30, message="a new environment")
        self.assertFalse(self.events("environment")[1]["hung"])
        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load")

        base = wait_for(self.bridge_base, 30, message="the bridge script")
        tag = self.channel_tag()
        command = encode_uri_component("alert_detected")
        self.page_word({"frame": {"name": "alerts", "uri": ALERT_ORIGIN + "/PinPoint/tessaly.html"}})
        self.page_word({"frame": {"name": "banner", "uri": "https://elsewhere.example/ad"}})
        wait_for(lambda: len(self.events("frame_created")) == 2, 30, message="the frames")

        def both_ways(number, name, origin, **fetch):
            """The bridge script's two roads for one call: its request, then its page-channel message."""
            headers = {"Content-Type": "application/json", "Zarn-Call": str(number)}
            if origin:
                headers["Origin"] = origin
            self.page_word({"uri": base + "/" + command, "method": "POST", "body": json.dumps({"name": name}),
                            "headers": headers, **fetch})
            self.page_word({"message": f"{tag}\n{number}\n{command}\n" + json.dumps({"name": name}),
                            "from": "alerts"})

        def answer_to(frame, number):
            return wait_for(lambda: next((e for e in self.events("web_message_to_page")
                                          if e["frame"] == frame and e["json"].get(tag) == number), None), 30,
                            message=f"the answer to call {number}")

        with self.subTest("a bridge request that never settles"):
            both_ways(281474976710001, "Fire drill", ALERT_ORIGIN, held=True)
            self.assertEqual(answer_to("alerts", 281474976710001)["json"]["status"], 200)
            wait_for(lambda: "[VigiloGuard] Alert: Fire drill\n" in self.program.stdout(), 10, message="the alert")
            self.assertTrue(self.events("request_held"))
            self.page_word({"release_held": True})
            released = wait_for(lambda: next((e for e in self.events("request") if e.get("raised")), None), 30,
                                message="the held request let through")
            self.assertEqual(released["status"], 200, released)

        with self.subTest("a bridge request without its Origin"):
            before = len(self.events("request"))
            both_ways(281474976710002, "Flood", None)
            refused = self.answer(before)
            self.assertEqual((refused["status"], refused["body"]), (400, "missing Origin header"))
            self.assertEqual(answer_to("alerts", 281474976710002)["json"]["status"], 200)
            wait_for(lambda: "[VigiloGuard] Alert: Flood\n" in self.program.stdout(), 10, message="the alert")

        with self.subTest("a frame of another site"):
            self.page_word({"message": f"{tag}\n281474976710003\n{command}\n" + json.dumps({"name": "Forged"}),
                            "from": "banner"})
            self.assertEqual(answer_to("banner", 281474976710003)["json"]["status"], 400)

        self.assertEqual(self.program.stdout(), "[VigiloGuard] Alert: Fire drill\n[VigiloGuard] Alert: Flood\n")

    def test_a_runtime_that_cannot_start_is_named_and_the_server_is_not(self):
        """The runtime's first environments complete with E_FAIL, "Edge runtime unable to start" in the
        SDK's list. The tray tooltip and standard error say that the browser's runtime does not work and
        that the alert server is not at fault, never that the client is not connected; once an
        environment is made, the page loads and the tooltip is the product's name alone."""
        wait_for(lambda: self.events("environment"), 60, message="the first environment")
        self.assertTrue(self.events("environment")[0]["failed"])
        # The page the browser will show answers the program's probes as a watched page does.
        self.tell_page(SCRIPT_RESULT_TAG, POLLING)
        wait_for(lambda: self.tray_tooltips() == [PRODUCT_NAME + "\n" + NO_BROWSER_LINE], 30,
                 message="the tray tooltip naming the browser's runtime")
        line = wait_for(lambda: next((line for line in self.program.stderr().splitlines()
                                      if "The embedded browser could not be started" in line), None), 10,
                        message="the line saying why")
        self.assertRegex(line, r"^not watching: The embedded browser could not be started \(WebView2: creating the "
                               r"environment failed with HRESULT 0x80004005\)\. The alert server is not at fault\. "
                               r"Retrying in \d+\.\d s\.$")
        self.assertNotIn("not connected to the alert server", self.program.stderr())
        self.assertTrue(self.main_window(visible=True))

        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load once the runtime starts")
        self.assertEqual([e["failed"] for e in self.events("environment")], [True, True, True, True, False])
        wait_for(lambda: self.tray_tooltips() == [PRODUCT_NAME], 30, message="the tray tooltip back to normal")
        self.assertNotIn("not connected to the alert server", self.program.stderr())

    def test_the_session_ending_ends_the_program_with_0(self):
        """Told that the session ends (as Windows tells every top-level window of the client), the client
        closes its browser and ends with 0 itself, since the session may end it at any moment after; the
        supervisor starts nothing new. (Wine's own end of session ends each process with 0 after telling
        it, so it cannot show this.)"""
        main = wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load")
        self.wine.probe("endsession", main["hwnd"])
        self.assertEqual(self.program.wait(30), 0, self.program.stderr())
        self.assertEqual(len(self.events("controller_close")), 1, self.program.stderr())
        self.assertEqual(len(self.events("environment")), 1)

    def test_an_update_closes_the_client_and_its_supervisor_starts_it_again(self):
        """An installer replacing the program's files while the user works has the Restart Manager close
        the program: WM_QUERYENDSESSION and WM_ENDSESSION with ENDSESSION_CLOSEAPP, the session going on.
        That is no logoff: the supervisor starts the client again, and the system log says why. When the
        supervisor is closed too, it starts nothing (the Restart Manager starts it again after the
        installation, as it registered; Wine does not, so that part is not shown here)."""
        main = wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        self.wine.probe("endsession", main["hwnd"], "closeapp")
        wait_for(lambda: len(self.events("environment")) == 2, 60, message="the client started again")
        self.assertIn("Windows is closing the program to update it: quitting", self.program.stderr())
        self.assertNotIn("the session is ending", self.program.stderr())
        restarted = [r for r in event_log_records(self.program.stderr()) if r["id"] == 1004]
        self.assertEqual([r["strings"] for r in restarted], [["Windows closed it to update the program"]])

        again = wait_for(lambda: (found := self.main_window(visible=True)) and found["hwnd"] != main["hwnd"] and found,
                         60, message="the new client's window")
        supervisor = wait_for(lambda: self.wine.windows(**{"class": "CorlithSupervisorSession"}), 30,
                              message="the supervisor's session window")[0]
        self.wine.probe("endsession", supervisor["hwnd"], "closeapp")
        self.wine.probe("endsession", again["hwnd"], "closeapp")
        self.program.wait(30)
        self.assertEqual(len(self.events("environment")), 2, self.program.stderr())
        self.assertIn("Windows is closing the program to update it: the client is started again when Windows "
                      "restarts the program", self.program.stderr())

    def tell_page(self, tag, text):
        control = wait_for(lambda: self.wine.windows(**{"class": "CorlithStandInRuntime"}), 30,
                           message="the stand-in's control window")[0]
        self.assertTrue(self.wine.send(control["hwnd"], tag, text))

    def after(self, kind, index, **match):
        """Journal entries of kind after the first index entries of the journal, matching match."""
        return [e for e in self.journal()[index:] if e["event"] == kind and all(e.get(k) == v for k, v in match.items())]

    def test_a_closed_browser_comes_back_and_a_silent_monitor_is_restored(self):
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        start = "https://" + ALERT_SERVER + "/ha"
        wait_for(lambda: any(e["uri"] == start and e["success"] for e in self.events("navigation_completed")), 60,
                 message="the start address to load")
        self.tell_page(SCRIPT_RESULT_TAG, POLLING)

        with self.subTest("window.close(): a new browser on the start address"):
            mark = len(self.journal())
            self.tell_page(PAGE_CLOSE_TAG, "close")
            wait_for(lambda: self.after("controller_close", mark), 15, message="the browser closed")
            wait_for(lambda: self.after("controller", mark), 15, message="a new browser")
            wait_for(lambda: self.after("navigate", mark, uri=start), 15, message="the start address in the new one")
            self.assertTrue(self.main_window(visible=True))
            wait_for(lambda: "the page closed the browser" in self.program.stderr(), 10, message="the line on stderr")

        with self.subTest("the monitor stops polling: the page comes back after a quiet minute"):
            time.sleep(4)
            mark = len(self.journal())
            self.tell_page(SCRIPT_RESULT_TAG, SILENT)
            silent = time.monotonic()
            blank = wait_for(lambda: self.after("navigate", mark, uri="about:blank"), 90,
                             message="the empty document before the start address")
            self.assertGreater(time.monotonic() - silent, 55)
            self.tell_page(SCRIPT_RESULT_TAG, POLLING)
            wait_for(lambda: self.after("navigate", mark, uri=start), 15, message="the start address again")
            self.assertTrue(blank)
            self.assertIn("the alert page has not been watched for", self.program.stderr())
        self.assertEqual(self.program.stdout(), "")



class FirstPartyFrame(StandInCase):
    def test_the_alert_page_is_framed_in_a_document_of_the_alert_servers_own_origin(self):
        """The start address leads to the client page file, which the program keeps out of the top level
        while the runtime's empty document is on top. The top level then gets the program's own frame
        document as the start address's, so the framed alert page is first-party and keeps its storage."""
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        wait_for(lambda: [e for e in self.events("navigation_starting")
                          if e["uri"] == CLIENT_PAGE_FILE and e["redirected"] and e["cancelled"]], 60,
                 message="the client page file kept out of the top level")
        [document] = wait_for(lambda: [e for e in self.events("document") if e["uri"].startswith(START + "?")], 30,
                              message="the top-level document of the start address")
        self.assertEqual(document["status"], 200, document)
        self.assertIn("Content-Type: text/html; charset=utf-8\r\n", document["headers"])
        self.assertIn("Cache-Control: no-store\r\n", document["headers"])
        self.assertIn("<iframe", document["body"])
        self.assertIn(START, document["body"])
        wait_for(lambda: [e for e in self.events("navigation_completed") if e["uri"] == document["uri"] and e["success"]],
                 30, message="the document on top")
        # Served once: no filter is left that would bring the address to the program again.
        removed = [e for e in self.events("filter_removed") if document["uri"].endswith(e["uri"].lstrip("*"))]
        self.assertEqual([e["gone"] for e in removed], [True])
        self.assertEqual(self.program.stdout(), "")


if __name__ == "__main__":
    unittest.main()
