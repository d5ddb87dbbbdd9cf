"""The main window's life: closing hides it, pages cannot open windows, close the window or put the
client page file at the top level."""

import time
import unittest

from harness import ProgramCase, page_polls, wait_for

PAGE_FILE = "/PinPoint/tessaly.html"


def now_ms():
    return time.time() * 1000


class OverlayClick:
    def click_overlay(self, element_script):
        """A framed page may act on the top level only after a user gesture: the page lays an element
        over itself and the user clicks it."""
        self.server.run_in_page(
            element_script + " el.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;"
            "display:block;z-index:9;background:#eee'; el.textContent = 'go'; "
            "document.body.appendChild(el); report(1)")
        self.display.activate(self.window)
        self.display.run(["xdotool", "mousemove", "--window", str(self.window), "600", "500", "click", "1"])


class WindowBehaviour(ProgramCase, OverlayClick):
    # Closing hides the window only where a notification area offers the way back.
    with_tray = True

    def loads(self, since):
        return [(r["path"], r["query"]) for r in self.server.requests()
                if r["time"] >= since and r["path"] in ("/ha", PAGE_FILE)]

    def test_1_close_button_hides_without_reloading(self):
        since = now_ms()
        self.display.close(self.window)
        wait_for(lambda: not self.display.is_viewable(self.window), 5, message="the window to be hidden")
        time.sleep(1.5)
        self.assertTrue(self.program.alive())
        self.assertEqual(self.display.find_windows(pid=self.program.process.pid), [self.window])
        # The page goes on refreshing itself in the hidden window and is not loaded again.
        self.assertTrue(page_polls(self.server, now_ms() - 1000))
        self.assertEqual(self.loads(since), [])
        self.show_again()

    def test_2_window_open_navigates_its_own_frame(self):
        self.server.run_in_page(f"await report(1); window.open('{PAGE_FILE}');")
        # The exact address the top level was first redirected to: a frame load of it must not be
        # mistaken for a top-level one.
        page = self.server.run_in_page(
            "report({framed: window.top !== window, href: location.href})", target=PAGE_FILE)
        self.assertEqual(page["value"], {"framed": True, "href": self.server.url(PAGE_FILE)})
        page = self.server.run_in_page(f"await report(1); window.open('{PAGE_FILE}?opened=1');")
        page = self.server.run_in_page("report(window.top !== window)", target="opened=1")
        self.assertTrue(page["value"])
        self.assertEqual(self.display.find_windows(pid=self.program.process.pid), [self.window])

    def test_3_top_level_navigation_to_the_page_file_becomes_a_frame_again(self):
        since = now_ms()
        self.click_overlay(
            "var el = document.createElement('a'); el.href = '" + PAGE_FILE + "?top=1'; el.target = '_top';")
        wait_for(lambda: ("/ha", "") in self.loads(since), 10, message="the frame replacement to load /ha")
        page = self.server.run_in_page(
            "report({framed: window.top !== window, href: location.href})", target=PAGE_FILE)
        self.assertEqual(page["value"], {"framed": True, "href": self.server.url(PAGE_FILE)})

    def test_5_ctrl_wheel_and_ctrl_plus_leave_the_zoom_alone(self):
        before = self.server.run_in_page("report(window.innerWidth)")["value"]
        self.display.activate(self.window)
        self.display.run(["xdotool", "mousemove", "--window", str(self.window), "600", "500",
                          "keydown", "ctrl", "click", "--repeat", "3", "4", "key", "plus", "plus",
                          "keyup", "ctrl"])
        time.sleep(0.5)
        self.assertEqual(self.server.run_in_page("report(window.innerWidth)")["value"], before)


class PageClosesTheWindow(ProgramCase, OverlayClick):

    def test_window_close_by_the_page_leaves_window_and_process_and_the_page_comes_back(self):
        # Before any frame navigation adds to the history: the engine lets scripts close only a
        # window whose history holds at most one entry.
        self.click_overlay(
            "var el = document.createElement('button'); el.onclick = function () { window.top.close(); };")
        # The browser goes, the window and the process stay, and a new browser comes at once on the
        # start address: its page refreshes again in the same window.
        wait_for(lambda: "the page closed the browser" in self.program.stderr(), 15, message="the browser closed")
        since = now_ms()
        wait_for(lambda: page_polls(self.server, since), 15, interval=0.2, message="the page in a new browser")
        self.assertTrue(self.program.alive())
        self.assertEqual(self.display.find_windows(pid=self.program.process.pid), [self.window])
        self.assertTrue(self.display.is_viewable(self.window))
        self.assertEqual(self.program.stderr().count("the page closed the browser"), 1)


if __name__ == "__main__":
    unittest.main()
