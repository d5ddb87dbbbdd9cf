"""Another site's page framed inside the alert page, as a map, widget or advert would be: it cannot
forge alerts through the application's own pages, crash the client with a request body, keep the
top level for itself, or pass for the alert page's monitor."""

import time
import unittest
import urllib.parse

from harness import ProgramCase, alert_line, page_polls, wait_for

# Run in the alert page: frames another site's page over the whole window (so a click lands in it)
# and waits for it to load. %s is a tag that names the frame to the server.
FRAME = ("var f = document.createElement('iframe'); "
         "f.style.cssText = 'position:fixed;left:0;top:0;width:100%%;height:100%%;border:0;z-index:99999'; "
         "f.src = 'https://localhost:%d/hostile?%s'; "
         "await new Promise(function (done) { f.onload = done; document.body.appendChild(f); }); "
         "report('framed');")

FORGED = "zarn://localhost/ha%0AForged%20name%0AGeo:%201,1"

# Run in a page of any origin: posts every kind of body the engine keeps as a blob reference to both
# of the application's schemes, and reports how each ended.
BODIES = """
var bodies = {
  emptyBlob: function () { return new Blob([]); },
  jsonBlob: function () { return new Blob(['{"name":"Blob body"}'], {type: 'application/json'}); },
  file: function () { return new File(['{"name":"File body"}'], 'a.json', {type: 'application/json'}); },
  formData: function () { var d = new FormData(); d.append('f', new Blob(['x'])); return d; }
};
var out = {};
for (var url of ['ipc://localhost/alert_detected', 'zarn://localhost/x']) {
  for (var kind in bodies) {
    out[url.slice(0, 4) + ' ' + kind] = await fetch(url, {method: 'POST', body: bodies[kind]()})
      .then(function (r) { return r.status; }, function (e) { return 'refused'; });
  }
}
"""


def client_page_polls(server, since):
    """Refreshes of the alert page itself; the other site's page asks the same address."""
    return [r for r in page_polls(server, since) if "tessaly.html" in urllib.parse.unquote(r["query"])]


class Hostile(ProgramCase):
    # A click-away is undone only after a quiet minute, and another site's frames keep running: each
    # test starts from a program that has seen neither.
    program_per_test = True

    def frame_hostile(self, tag):
        self.server.run_in_page(FRAME % (self.server.alt_port, tag))

    def click_window(self):
        self.display.activate(self.window)
        self.display.run(["xdotool", "mousemove", "--window", str(self.window), "600", "500", "click", "1"])

    def assert_still_watching(self):
        self.assertTrue(self.program.alive(), self.diagnostics())
        name = f"Genuine {time.monotonic_ns()}"
        since = time.monotonic()
        self.server.add_alert(name)
        self.program.wait_line(alert_line(name), 20, after=since)
        self.server.remove_alert(name)

    def test_a_frame_cannot_write_the_applications_own_pages(self):
        self.frame_hostile("forge")
        page = self.server.run_in_page(
            "var inner = document.createElement('iframe'); inner.src = '%s'; document.body.appendChild(inner); "
            "var text = await fetch('%s').then(function (r) { return r.text(); }, function () { return 'refused'; }); "
            "document.addEventListener('click', function () { top.location = '%s'; }); "
            "report(text);" % (FORGED, FORGED, FORGED), target="hostile?forge")
        self.assertNotIn("Forged", page["value"])
        self.click_window()
        # Two polls of every page monitor that could have seen the forged lines.
        time.sleep(5)
        self.assertFalse([line for line in self.program.output() if "Forged" in line], self.diagnostics())
        self.assert_still_watching()

    def test_bodies_the_engine_cannot_read_leave_the_client_running(self):
        self.frame_hostile("bodies")
        callers = [
            ("the alert page", "tessaly.html", BODIES + "report(out);"),
            ("another site", "hostile?bodies", BODIES + "report(out);"),
            ("a sandboxed frame", "tessaly.html",
             "var f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; "
             "f.srcdoc = '<script>(async function () {' + %r + "
             "'parent.postMessage(out, \"*\"); })();<' + '/script>'; "
             "var got = new Promise(function (done) { addEventListener('message', function (e) { done(e.data); }); }); "
             "document.body.appendChild(f); report(await got);" % BODIES),
            ("a worker", "tessaly.html",
             "var w = new Worker(URL.createObjectURL(new Blob(['(async function () {' + %r + "
             "'postMessage(out); })();'], {type: 'text/javascript'}))); "
             "report(await new Promise(function (done) { w.onmessage = function (e) { done(e.data); }; }));" % BODIES),
        ]
        for label, target, script in callers:
            with self.subTest(label):
                page = self.server.run_in_page(script, target=target, timeout=30)
                self.assertEqual(len(page["value"]), 8, page)
                self.assertTrue(self.program.alive(), self.diagnostics())
        self.assertFalse([line for line in self.program.output() if "body" in line], self.diagnostics())
        self.assert_still_watching()

    def test_a_page_file_under_another_sites_top_never_becomes_our_frame(self):
        self.frame_hostile("away-file")
        self.server.run_in_page(
            "document.addEventListener('click', function () { "
            "top.location = 'https://localhost:%d/hostile?top-file'; }); report(1);" % self.server.alt_port,
            target="hostile?away-file")
        self.click_window()
        # Once on top, that page watches its own document for our frame and sends the top level to the
        # client page file, which the navigation hook refuses.
        self.server.run_in_page(
            "setInterval(function () { if (document.querySelector('iframe')) report('our frame inside'); }, 50); "
            "await report('on top'); location.href = '%s';" % self.server.url("/PinPoint/tessaly.html"),
            target="hostile?top-file", timeout=20)
        since = time.time() * 1000
        wait_for(lambda: client_page_polls(self.server, since), 30, interval=0.2, message="the client page again")
        time.sleep(1)
        inside = [r for r in self.server.reports()
                  if isinstance(r.get("value"), dict) and r["value"].get("value") == "our frame inside"]
        self.assertEqual(len(inside), 0, "the frame replacement ran inside the other site's page")
        self.assert_still_watching()

    def test_a_top_level_taken_away_comes_back(self):
        self.frame_hostile("away")
        self.server.run_in_page(
            "document.addEventListener('click', function () { "
            "top.location = 'https://localhost:%d/hostile?top-away'; }); report(1);" % self.server.alt_port,
            target="hostile?away")
        self.click_window()
        self.server.run_in_page("report('on top')", target="hostile?top-away", timeout=20)
        left = time.time() * 1000
        # Nobody touches the window: a minute later the start page is back.
        wait_for(lambda: client_page_polls(self.server, left + 55_000), 90, interval=0.5, message="the client page again")
        self.assertIn("loading the start page again", self.program.stderr())
        self.assert_still_watching()

    def test_a_frame_of_another_site_cannot_pass_for_the_alert_pages_monitor(self):
        self.frame_hostile("fake-polls")
        # The other site says, as the monitor does, that it polled, under every path the watched page
        # has; then the alert page's own monitor stops (every timer of that document ends).
        self.server.run_in_page(
            "setInterval(function () { ['/PinPoint/tessaly.html', '/ha', location.pathname].forEach(function (p) { "
            "top.postMessage({monitorPoll: p}, '*'); parent.postMessage({monitorPoll: p}, '*'); }); }, 200); "
            "report(1);", target="hostile?fake-polls")
        self.server.run_in_page("setTimeout(function () { for (var i = 0; i < 100000; i++) { "
                                "clearInterval(i); clearTimeout(i); } }, 0); report(1);")
        stopped = time.monotonic()
        # Not watching all the same: a quiet minute later the alert page is back.
        wait_for(lambda: "the alert page has not been watched for" in self.program.stderr(), 90, interval=0.5,
                 message="the alert page loaded again")
        self.assertGreater(time.monotonic() - stopped, 55)
        self.assert_still_watching()

    def test_a_frame_of_another_site_cannot_crowd_out_the_alert_pages_monitor(self):
        self.frame_hostile("flood")
        # The other site posts poll-shaped messages without end, every one under a new path, so that a
        # listener keeping only so many would have no room left for the alert page's own polls.
        self.server.run_in_page(
            "var n = 0; setInterval(function () { for (var i = 0; i < 50; i++) { n++; "
            "top.postMessage({monitorPoll: '/flood/' + n}, '*'); } }, 50); report(1);", target="hostile?flood")
        restores = self.program.stderr().count("has not been watched")
        flooded = time.monotonic()
        # The alert page's monitor still polls: the client goes on watching, and restores nothing.
        time.sleep(75)
        self.assertEqual(self.program.stderr().count("has not been watched"), restores, self.program.stderr())
        self.assertGreater(time.monotonic() - flooded, 70)
        self.assert_still_watching()


if __name__ == "__main__":
    unittest.main()
