#!/usr/bin/env python3
"""The spine benchmark, under Xvfb with openbox against the alert server emulator:

- alert to log line: from the moment a new alert appears in the client page's document to the
  moment its "[VigiloGuard] Alert: " line reaches standard output, over 50 alerts arriving at random
  phases of the page monitor's 2 s poll;
- the command bridge's round trip for alert_detected, timed inside the page;
- start-up to first page loaded (the client page's first own request to the server), the summed
  peak RSS and the summed PSS (resident memory with shared pages split between their users, so
  libraries the processes share count once) of every process of the program, each against a minimal
  WebKitGTK program loading the same address in the same run, alternating runs.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_spine
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness as h  # noqa: E402

OBSERVER = """
var seen = {};
function look() {
  document.querySelectorAll('#alerts .name').forEach(function (el) {
    var name = el.textContent;
    if (seen[name]) return;
    seen[name] = Date.now();
    fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                      body: JSON.stringify({rendered: name, t: seen[name]})});
  });
}
new MutationObserver(look).observe(document.getElementById('alerts'), {childList: true, subtree: true});
report(1);
"""

ROUND_TRIPS = """
var times = [];
for (var i = 0; i < %d; i++) {
  var start = performance.now();
  await window.__ZARN__.core.invoke('alert_detected', {name: 'Bridge bench ' + i});
  times.push(performance.now() - start);
}
report(times);
"""


def peak_rss_mib(pid):
    """Summed VmHWM (peak resident set) of pid and all its descendants."""
    total_kib = 0
    for member in h.process_tree(pid):
        try:
            with open(f"/proc/{member}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total_kib += int(line.split()[1])
        except OSError:
            pass
    return total_kib / 1024, len(h.process_tree(pid))


def pss_mib(pid):
    """Summed proportional set size of pid and all its descendants, now."""
    total_kib = 0
    for member in h.process_tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total_kib += int(line.split()[1])
        except OSError:
            pass
    return total_kib / 1024


def first_page_request(server, since_ms):
    polls = h.page_polls(server, since_ms)
    return min(r["time"] for r in polls) if polls else None


def start_and_measure(display, server, argv, settle):
    """Seconds from spawn to the client page's first own request, and the summed peak RSS and PSS once
    the page has run for settle seconds."""
    home = tempfile.mkdtemp(prefix="corlith-bench-")
    try:
        program = h.Program(display, home=home, program=argv[0])
        started = time.time()
        program.start(argv[1:])
        first = h.wait_for(lambda: first_page_request(server, started * 1000), 60, interval=0.02,
                           message="the first page load")
        time.sleep(settle)
        rss, processes = peak_rss_mib(program.process.pid)
        pss = pss_mib(program.process.pid)
        program.stop()
        return first / 1000 - started, rss, processes, pss
    finally:
        shutil.rmtree(home, ignore_errors=True)


def summary(values, unit, scale=1.0):
    ordered = sorted(v * scale for v in values)
    return (f"median {statistics.median(ordered):.1f} {unit}, worst {ordered[-1]:.1f} {unit}, "
            f"best {ordered[0]:.1f} {unit} (n={len(ordered)})")


def bench_alerts(display, server, count):
    program = h.Program(display).start()
    try:
        h.wait_for(lambda: h.page_polls(server), 60, message="the client page")
        server.run_in_page(OBSERVER)
        offset = time.time() - time.monotonic()
        latencies = []
        for i in range(count):
            name = f"Bench alert {i}"
            # Arrivals at random phases of the monitor's 2 s poll.
            time.sleep(random.uniform(0.0, 2.0))
            since = time.monotonic()
            server.add_alert(name)
            line_at = program.wait_line(h.alert_line(name), 10, after=since) + offset
            rendered = server.wait_report(lambda r, n=name: r.get("rendered") == n, 10)
            latencies.append(line_at - rendered["t"] / 1000)
            server.remove_alert(name)
        trips = server.run_in_page(ROUND_TRIPS % count, timeout=60)["value"]
        return latencies, trips
    finally:
        program.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minimal", required=True, help="the minimal WebKitGTK program")
    parser.add_argument("--alerts", type=int, default=50)
    parser.add_argument("--runs", type=int, default=10, help="start-up runs of each program")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds the page runs before RSS is read")
    args = parser.parse_args()

    display = h.Display().start()
    server = h.AlertServer().start()
    try:
        start_url = server.url("/ha")
        ours = [h.PROGRAM]
        minimal = [args.minimal, start_url, server.cert, "localhost"]
        # One warm-up each, so neither pays for cold disk caches.
        start_and_measure(display, server, ours, 0.5)
        start_and_measure(display, server, minimal, 0.5)
        results = {"ours": [], "minimal": []}
        for _ in range(args.runs):
            results["ours"].append(start_and_measure(display, server, ours, args.settle))
            results["minimal"].append(start_and_measure(display, server, minimal, args.settle))

        latencies, trips = bench_alerts(display, server, args.alerts)
    finally:
        server.stop()
        display.stop()

    def medians(rows):
        return tuple(statistics.median(r[i] for r in rows) for i in range(4))

    ours_start, ours_rss, ours_procs, ours_pss = medians(results["ours"])
    min_start, min_rss, min_procs, min_pss = medians(results["minimal"])
    print(f"alert on page -> stdout line ({args.alerts} alerts): {summary(latencies, 'ms', 1000)}")
    print(f"bridge round trip, alert_detected ({len(trips)} calls): {summary(trips, 'ms')}")
    print(f"start-up to first page loaded (median of {args.runs}): corlith-tessaly {ours_start * 1000:.0f} ms, "
          f"minimal {min_start * 1000:.0f} ms, ratio {ours_start / min_start:.2f}")
    for name, rows in results.items():
        print(f"  {name} samples: start-up " + " ".join(f"{r[0] * 1000:.0f}" for r in rows) + " ms; RSS "
              + " ".join(f"{r[1]:.0f}" for r in rows) + " MiB; PSS " + " ".join(f"{r[3]:.0f}" for r in rows)
              + " MiB")
    print(f"summed peak RSS (median of {args.runs}): corlith-tessaly {ours_rss:.0f} MiB in {ours_procs:.0f} "
          f"processes, minimal {min_rss:.0f} MiB in {min_procs:.0f} processes, ratio {ours_rss / min_rss:.2f}")
    print(f"summed PSS (median of {args.runs}): corlith-tessaly {ours_pss:.0f} MiB, minimal {min_pss:.0f} MiB, "
          f"ratio {ours_pss / min_pss:.2f}")


if __name__ == "__main__":
    main()
