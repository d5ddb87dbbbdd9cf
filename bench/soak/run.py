#!/usr/bin/env python3
"""The soak benchmark, under Xvfb with openbox against the alert server emulator: the program runs
for an hour, a new alert arrives every 10 s and the client page is reloaded every 10 minutes. Every
minute it samples, for each process of the program (the UI process and the engine's helpers), the
resident set, the proportional set, the open file descriptors and the threads. At the end it prints
each series' growth per hour (least-squares slope over the samples after the first reload settles)
and the noise around that line (the residuals' standard deviation), so growth can be told from noise.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_soak
or directly, e.g. shortened: CORLITH_ALERT_PORT=... run.py --duration 900
"""

import argparse
import os
import statistics
import sys
import time

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness as h  # noqa: E402

METRICS = ("rss_mib", "pss_mib", "fds", "threads")


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def sample(pid):
    """{process name: {metric: value}} for pid and its descendants."""
    rows = {}
    # pid is the supervisor; the UI process is the client it runs.
    client = h.client_of(pid)
    for member in h.process_tree(pid):
        row = {}
        try:
            with open(f"/proc/{member}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        row["rss_mib"] = int(line.split()[1]) / 1024
                    elif line.startswith("Threads:"):
                        row["threads"] = int(line.split()[1])
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        row["pss_mib"] = int(line.split()[1]) / 1024
                    # Where the PSS lives: a process's own heaps, or mapped files shared with others
                    # (the engine's libraries), whose share moves as other processes map them.
                    elif line.startswith("Pss_Anon:"):
                        row["pss_anon_mib"] = int(line.split()[1]) / 1024
                    elif line.startswith("Pss_File:"):
                        row["pss_file_mib"] = int(line.split()[1]) / 1024
            row["fds"] = len(os.listdir(f"/proc/{member}/fd"))
        except OSError:
            continue
        name = "supervisor" if member == pid else "ui" if member == client else process_name(member)
        # Engine helpers of the same kind are told apart by their order of appearance.
        key, n = name, 2
        while key in rows:
            key, n = f"{name}#{n}", n + 1
        rows[key] = row
    return rows


def slope_and_noise(points):
    """Least-squares slope (per hour) and residual standard deviation of (seconds, value) points."""
    if len(points) < 3:
        return float("nan"), float("nan")
    xs = [t / 3600 for t, _ in points]
    ys = [v for _, v in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else float("nan")
    residuals = [y - (my + slope * (x - mx)) for x, y in zip(xs, ys)]
    return slope, statistics.pstdev(residuals)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--duration", type=float, default=3600, help="seconds the program runs")
    parser.add_argument("--alert-every", type=float, default=10)
    parser.add_argument("--reload-every", type=float, default=600)
    parser.add_argument("--sample-every", type=float, default=60)
    parser.add_argument("--warm-up", type=float, default=120,
                        help="seconds left out of the fit while caches fill")
    args = parser.parse_args()

    display = h.Display().start()
    server = h.AlertServer().start()
    program = h.Program(display).start()
    samples = []
    alerts = missed = reloads = 0
    try:
        h.wait_for(lambda: h.page_polls(server), 60, message="the client page")
        started = time.monotonic()
        next_alert = next_reload = next_sample = started
        next_reload += args.reload_every
        previous = None
        while time.monotonic() - started < args.duration:
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - started, sample(program.process.pid)))
                next_sample += args.sample_every
                server.clear_requests()
            if now >= next_reload:
                server.run_in_page("setTimeout(function () { location.reload(); }, 50); report(1);")
                reloads += 1
                next_reload += args.reload_every
            if now >= next_alert:
                name = f"Soak alert {alerts}"
                since = time.monotonic()
                server.add_alert(name)
                alerts += 1
                if previous is not None:
                    server.remove_alert(previous)
                previous = name
                try:
                    program.wait_line(h.alert_line(name), 9, after=since)
                except AssertionError:
                    missed += 1
                next_alert += args.alert_every
            if not program.alive():
                raise SystemExit("the program ended during the soak:\n" + program.stderr()[-2000:])
            time.sleep(0.2)
        samples.append((time.monotonic() - started, sample(program.process.pid)))
    finally:
        program.cleanup()
        server.stop()
        display.stop()

    print(f"soak: {args.duration / 60:.0f} min, {alerts} alerts ({missed} not logged within 9 s), "
          f"{reloads} page reloads, {len(samples)} samples every {args.sample_every:.0f} s")
    fitted = [(t, rows) for t, rows in samples if t >= args.warm_up] or samples
    names = sorted({name for _, rows in fitted for name in rows})
    print(f"growth per hour over the samples after {args.warm_up:.0f} s (noise: residual standard deviation):")
    for name in names + ["summed"]:
        parts = []
        for metric in METRICS:
            if name == "summed":
                points = [(t, sum(r.get(metric, 0) for r in rows.values())) for t, rows in fitted]
            else:
                points = [(t, rows[name][metric]) for t, rows in fitted if metric in rows.get(name, {})]
            if not points:
                continue
            slope, noise = slope_and_noise(points)
            parts.append(f"{metric} {points[0][1]:.1f}->{points[-1][1]:.1f} ({slope:+.2f}/h, noise {noise:.2f})")
        print(f"  {name}: " + "; ".join(parts))
    print("samples (seconds: summed RSS MiB / PSS MiB / fds / threads):")
    print("  " + " ".join(f"{t:.0f}:{sum(r.get('rss_mib', 0) for r in rows.values()):.0f}/"
                          f"{sum(r.get('pss_mib', 0) for r in rows.values()):.0f}/"
                          f"{sum(r.get('fds', 0) for r in rows.values())}/"
                          f"{sum(r.get('threads', 0) for r in rows.values())}" for t, rows in samples))


if __name__ == "__main__":
    main()
