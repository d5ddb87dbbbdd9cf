#!/usr/bin/env python3
"""The hidden-day benchmark, under Xvfb with openbox and a tray against the alert server emulator: the
client runs visible for a while, then is closed to the tray for the rest of the run, with a new alert
at a fixed interval (each taken off the page once it was logged, and the window, which the alert
brings forward, closed again after its pin). Every minute it samples the summed PSS of the client's
process tree, split by process. At the end it prints PSS visible, hidden at 10 minutes (or at a sixth of
a shorter run) and at the end, against the summed PSS of the minimal WebKitGTK view of bench_spine
loading the same page, and the worst alert-to-line time while hidden.

Not a test: it prints figures. Run it through the build: cmake --build --preset ci --target bench_hidden
(an hour), or shortened, e.g. run.py --minimal <minimal-webkit> --duration 600 --visible 60 --alert-every 60
"""

import argparse
import importlib.util
import os
import sys
import time

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import harness as h  # noqa: E402


def load(name):
    """Another benchmark's run.py, for its measuring helpers."""
    found = importlib.util.spec_from_file_location(f"bench_{name}", os.path.join(SOURCE_DIR, "bench", name, "run.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


spine = load("spine")
soak = load("soak")


def pss_by_process(pid):
    return {name: row.get("pss_mib", 0.0) for name, row in soak.sample(pid).items()}


def split_by_process(pid):
    """{process name: (anonymous PSS, file-backed PSS)} in MiB: growth in the first is the client's
    own; in the second it may be other processes unmapping the same libraries."""
    return {name: (row.get("pss_anon_mib", 0.0), row.get("pss_file_mib", 0.0))
            for name, row in soak.sample(pid).items()}


def hide(display, window):
    """Closes the window to the tray, as a user does, once its pin has run out."""
    h.wait_for(lambda: not display.is_above(window), 15, message="the pin to be released")
    display.close(window)
    h.wait_for(lambda: not display.is_viewable(window), 15, message="the window to be hidden")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minimal", required=True, help="the minimal WebKitGTK program of bench_spine")
    parser.add_argument("--duration", type=float, default=3600, help="seconds in all")
    parser.add_argument("--visible", type=float, default=300, help="seconds visible before closing to the tray")
    parser.add_argument("--alert-every", type=float, default=300, help="seconds between alerts while hidden")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds the minimal view runs before its PSS is read")
    args = parser.parse_args()
    checkpoint = min(600.0, (args.duration - args.visible) / 6)

    display = h.Display().start()
    display.start_tray()
    server = h.AlertServer().start()
    program = None
    try:
        program = h.Program(display).start()
        window = display.wait_window(pid=program.process.pid, timeout=120)
        h.wait_for(lambda: h.page_polls(server), 60, interval=0.1, message="the client page")
        started = time.monotonic()
        time.sleep(max(0.0, args.visible - (time.monotonic() - started)))
        visible = pss_by_process(program.process.pid)
        hide(display, window)
        hidden_at = time.monotonic()

        samples, splits, latencies = [], [], []
        next_sample, next_alert, number = hidden_at, hidden_at + args.alert_every, 0
        end = started + args.duration
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - hidden_at, pss_by_process(program.process.pid)))
                splits.append(split_by_process(program.process.pid))
                next_sample += 60
            if now >= next_alert:
                number += 1
                name = f"Hidden drill {number}"
                posted = time.monotonic()
                server.add_alert(name)
                logged = program.wait_line(h.alert_line(name), 30, after=posted)
                latencies.append(logged - posted)
                server.remove_alert(name)
                hide(display, window)
                next_alert += args.alert_every
            time.sleep(0.5)
        samples.append((time.monotonic() - hidden_at, pss_by_process(program.process.pid)))
        splits.append(split_by_process(program.process.pid))
        program.cleanup()
        program = None
        # Last: the minimal view's home goes with it, and an accessibility bus it started there would
        # be left behind on the display for whatever starts after it.
        minimal = spine.start_and_measure(display, server, [args.minimal, server.url("/ha"), server.cert, "localhost"],
                                          args.settle)[3]
    except BaseException:
        if program:
            print(program.stderr()[-3000:], file=sys.stderr)
        raise
    finally:
        if program:
            program.cleanup()
        server.stop()
        display.stop()

    def total(row):
        return sum(row.values())

    at_checkpoint = min(samples, key=lambda s: abs(s[0] - checkpoint))
    last = samples[-1]
    shortened = " (SHORTENED run)" if args.duration < 3600 else ""
    print(f"hidden-day benchmark{shortened}: {args.duration:.0f} s in all, {args.visible:.0f} s visible, "
          f"an alert every {args.alert_every:.0f} s while hidden")
    print(f"summed PSS, minimal WebKitGTK view: {minimal:.0f} MiB")
    print(f"summed PSS visible: {total(visible):.0f} MiB ({total(visible) / minimal:.2f}x the minimal view)")
    for label, (seconds, row) in ((f"hidden {at_checkpoint[0] / 60:.0f} min", at_checkpoint),
                                  (f"hidden {last[0] / 60:.0f} min (end)", last)):
        print(f"summed PSS {label}: {total(row):.0f} MiB ({total(row) / minimal:.2f}x the minimal view); "
              + ", ".join(f"{name} {value:.0f}" for name, value in sorted(row.items())))
    print(f"end against the {at_checkpoint[0] / 60:.0f}-minute figure: {100 * (total(last[1]) / total(at_checkpoint[1]) - 1):+.1f} %")
    for label, split in ((f"hidden {at_checkpoint[0] / 60:.0f} min", splits[samples.index(at_checkpoint)]),
                         (f"hidden {last[0] / 60:.0f} min (end)", splits[-1])):
        print(f"anonymous / file-backed PSS {label}: "
              + ", ".join(f"{name} {anon:.0f}/{mapped:.0f}" for name, (anon, mapped) in sorted(split.items()))
              + f"; in all {sum(a for a, _ in split.values()):.0f}/{sum(m for _, m in split.values()):.0f} MiB")
    if latencies:
        print(f"alert to line while hidden: worst {max(latencies):.2f} s over {len(latencies)} alerts")
    print("samples (minutes hidden: summed PSS MiB): "
          + " ".join(f"{s / 60:.0f}:{total(row):.0f}" for s, row in samples))


if __name__ == "__main__":
    main()
