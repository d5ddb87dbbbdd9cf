#!/usr/bin/env python3
"""The supervisor benchmark, under Xvfb with openbox against the alert server emulator:

- the supervisor's proportional set size (PSS, from /proc/<pid>/smaps_rollup) while its client runs
  with the alert page up; the goal is under 3 MiB;
- restart time: the client is killed with SIGKILL (what the out-of-memory killer sends); measured from
  the kill to the new client's window shown, and to the new client page's first own request (watching
  again). The first restart waits 1 s by design.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_supervisor
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness as h  # noqa: E402


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))


def summary(values, unit):
    return (f"median {statistics.median(values):.2f} {unit}, worst {max(values):.2f} {unit}, "
            f"best {min(values):.2f} {unit} ({len(values)} runs)")


def window_of_new_client(display, program, old, timeout=30):
    def shown():
        client = h.client_of(program.process.pid)
        if client is None or client == old:
            return None
        windows = display.find_windows(pid=client)
        return client if windows and display.is_viewable(windows[0]) else None
    return h.wait_for(shown, timeout, interval=0.02, message="a new client's window")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    display = h.Display().start()
    server = h.AlertServer().start()
    pss, to_window, to_page = [], [], []
    try:
        for _ in range(args.runs):
            home = tempfile.mkdtemp(prefix="corlith-bench-")
            program = h.Program(display, home=home).start()
            try:
                client = window_of_new_client(display, program, None)
                h.wait_for(lambda: h.page_polls(server), 30, interval=0.05, message="the client page")
                time.sleep(2)
                pss.append(pss_kib(program.process.pid) / 1024)
                killed_ms = time.time() * 1000
                killed = time.monotonic()
                os.kill(client, signal.SIGKILL)
                window_of_new_client(display, program, client)
                to_window.append(time.monotonic() - killed)
                h.wait_for(lambda: h.page_polls(server, killed_ms), 30, interval=0.02, message="the new page")
                to_page.append(time.monotonic() - killed)
            finally:
                program.cleanup()
                shutil.rmtree(home, ignore_errors=True)
    finally:
        server.stop()
        display.stop()
    print(f"supervisor PSS while the client runs: {summary(pss, 'MiB')}")
    print(f"SIGKILL to the new client's window shown: {summary(to_window, 's')}")
    print(f"SIGKILL to the new client page's first request: {summary(to_page, 's')}")


if __name__ == "__main__":
    main()
