#!/usr/bin/env python3
"""The client's own load on the alert server, under Xvfb with openbox against the alert server
emulator: the real program runs for a while on each kind of client page, and the emulator's request
log tells how many requests of the client's own (HEAD of the start address) reached the server,
beside the page's own requests. Per desk per hour, scaled from the run:

- a page that refreshes every 500 ms (any page that polls every few seconds behaves alike);
- a page that asks once and then makes no request, as a page holding a socket does between messages.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_server_load
"""

import argparse
import os
import sys
import time

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness as h  # noqa: E402


def run(display, feed, minutes):
    server = h.AlertServer().start()
    program = None
    try:
        server.set_feed(feed)
        program = h.Program(display).start()
        h.wait_for(lambda: [r for r in server.requests() if r["path"] == "/PinPoint/tessaly.html"], 30,
                   message="the client page")
        start = time.time() * 1000
        time.sleep(minutes * 60)
        requests = [r for r in server.requests() if r["time"] >= start and r["port"] == server.port]
        own = [r for r in requests if r["method"] == "HEAD"]
        per_hour = 60 / minutes
        print(f"{feed:>6}: {len(own) * per_hour:6.0f} requests of the client's own per desk per hour "
              f"({len(own)} in {minutes:g} min; the page's own: {(len(requests) - len(own)) * per_hour:.0f} per hour)",
              flush=True)
    finally:
        if program:
            program.cleanup()
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=3.0, help="how long each page runs (default 3)")
    args = parser.parse_args()
    display = h.Display().start()
    try:
        for feed in ("lives", "quiet"):
            run(display, feed, args.minutes)
    finally:
        display.stop()


if __name__ == "__main__":
    main()
