#!/usr/bin/env python3
"""The recovery benchmark, under Xvfb with openbox against the alert server emulator:

- server down at start: the program starts with no server; the server comes up at a random moment
  2 to 20 s later; measured from the server listening to the client page's first own request
  (the page loaded and refreshing). Dominated by where the retry back-off happens to be;
- hang to next alert: the client page is made to spin in an endless script while a new alert waits;
  measured from the page taking the endless script to the alert's line on standard output;
- the login after SIGKILL: a session cookie arrives with the start address, the program is killed
  outright a given time after that answer, and the next run's first request shows whether the
  engine had written it.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_recovery
"""

import argparse
import os
import random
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


def epoch_ms():
    return time.time() * 1000


def summary(values, unit="s"):
    if not values:
        return "no samples"
    return (f"median {statistics.median(values):.2f} {unit}, worst {max(values):.2f} {unit}, "
            f"best {min(values):.2f} {unit} (n={len(values)})")


def first_poll(server, since_ms):
    polls = h.page_polls(server, since_ms)
    return min(r["time"] for r in polls) if polls else None


def bench_down_at_start(display, runs):
    samples = []
    for run in range(runs):
        home = tempfile.mkdtemp(prefix="corlith-bench-")
        program = h.Program(display, home=home).start()
        server = None
        try:
            time.sleep(random.uniform(2.0, 20.0))
            server = h.AlertServer().start()
            up = epoch_ms()
            loaded = h.wait_for(lambda: first_poll(server, 0), 60, interval=0.05, message="the client page")
            samples.append((loaded - up) / 1000)
            print(f"  run {run + 1}: {samples[-1]:.2f} s", flush=True)
        finally:
            program.cleanup()
            if server:
                server.stop()
            shutil.rmtree(home, ignore_errors=True)
    return samples


def bench_hang(display, runs):
    samples = []
    server = h.AlertServer().start()
    program = h.Program(display).start()
    try:
        h.wait_for(lambda: h.page_polls(server), 30, interval=0.1, message="the client page")
        for run in range(runs):
            name = f"After hang {run}"
            asked = epoch_ms()
            server.hang_page()
            # The hang begins with the page's next refresh, which takes the endless script.
            hung = h.wait_for(lambda: first_poll(server, asked), 10, interval=0.02, message="the hang")
            server.add_alert(name)
            offset = time.time() - time.monotonic()
            seen = program.wait_line(h.alert_line(name), 90)
            samples.append((seen + offset) - hung / 1000)
            print(f"  run {run + 1}: {samples[-1]:.2f} s", flush=True)
            server.remove_alert(name)
            # Let the restarted page settle before the next hang.
            since = epoch_ms()
            h.wait_for(lambda: h.page_polls(server, since), 30, interval=0.1, message="the page back")
    finally:
        program.cleanup()
        server.stop()
    return samples


def bench_sigkill_login(display, delays):
    results = []
    server = h.AlertServer().start()
    try:
        for delay in delays:
            home = tempfile.mkdtemp(prefix="corlith-bench-")
            value = f"bench{time.monotonic_ns()}"
            server.set_session_cookie(value)
            server.clear_requests()
            first = h.Program(display, home=home).start()
            answered = h.wait_for(lambda: [r for r in server.requests() if r["path"] == "/ha"], 30,
                                  interval=0.01, message="the start address")[0]["time"]
            time.sleep(max(0.0, (answered + delay * 1000 - epoch_ms()) / 1000))
            # The client outright, and its supervisor before it could start another.
            os.kill(first.client_pid(), signal.SIGKILL)
            first.process.send_signal(signal.SIGKILL)
            first.process.wait(10)
            first.stop()
            # The web and network processes notice their parent gone and end by themselves.
            time.sleep(1.0)
            server.set_session_cookie("")
            server.clear_requests()
            second = h.Program(display, home=home).start()
            request = h.wait_for(lambda: [r for r in server.requests() if r["path"] == "/ha"], 30,
                                 interval=0.05, message="the next run's start address")[0]
            results.append((delay, value in request["cookie"]))
            print(f"  killed {delay:.2f} s after the cookie: {'kept' if results[-1][1] else 'lost'}", flush=True)
            second.stop()
            shutil.rmtree(home, ignore_errors=True)
    finally:
        server.stop()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--kill-delays", default="0.05,0.2,0.5,1,2")
    args = parser.parse_args()
    with open("/proc/loadavg") as f:
        print(f"load average at start: {f.read().split()[:3]}, {os.cpu_count()} cores", flush=True)
    display = h.Display().start()
    try:
        print("server down at start, server up -> client page loaded:", flush=True)
        down = bench_down_at_start(display, args.runs)
        print("page hung -> next alert logged:", flush=True)
        hang = bench_hang(display, args.runs)
        print("login after SIGKILL:", flush=True)
        kills = bench_sigkill_login(display, [float(d) for d in args.kill_delays.split(",")])
    finally:
        display.stop()
    print()
    print(f"server up -> client page loaded: {summary(down)}")
    print(f"page hung -> next alert logged:  {summary(hang)}")
    print("login kept after SIGKILL at:     " +
          ", ".join(f"{d:g} s {'kept' if kept else 'lost'}" for d, kept in kills))
    with open("/proc/loadavg") as f:
        print(f"load average at end: {f.read().split()[:3]}")


if __name__ == "__main__":
    main()
