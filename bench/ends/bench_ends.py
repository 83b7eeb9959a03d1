"""The session's ends, timed from the event to the door's exit (waitpid): SIGTERM and SIGHUP at
an idle menu prompt on each kind of line (goal: 5 ms), F8 from the sysop's terminal and from an
attached console while the caller stopped reading in the middle of a long text (SIGTERM there for
comparison), and F8 while the transfer driver runs on the caller's line (SIGTERM there for
comparison); goal 2 s for these, see STALLED_GOAL_S. Median and worst of RUNS runs
(environment variable ENDS_BENCH_RUNS, default 5)."""
import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "door_e2e"))
from test_session_ends import F8, KEY_F8, SLOW_DSZ, Door, ProgramOnTheLine  # noqa: E402

RUNS = int(os.environ.get("ENDS_BENCH_RUNS", "5"))
# The key or signal is acted on within a tick or two; the rest is the closing's own drain of what
# the ring holds, which keeps its bounded wait (it gives up on a line that takes nothing for about
# a third of a second, but a socket whose kernel buffer still takes bytes counts as a line that
# takes them).
STALLED_GOAL_S = 2.0


def timed(make, prepare, event, seconds=10):
    door = make()
    try:
        prepare(door)
        event(door)
        rc, took = door.wait_exit(seconds)
        return took, rc
    finally:
        door.close()


def report(name, goal_s, runs):
    times = [t for t, _ in runs]
    worst = max(times)
    ok = worst <= goal_s and {rc for _, rc in runs} == {1}
    print(f"  {name:44} median {statistics.median(times) * 1000:8.1f} ms   worst {worst * 1000:8.1f} ms"
          f"   {'ok' if ok else 'OVER GOAL'}")
    return ok


def idle(door):
    door.to_menu()
    time.sleep(0.3)


def stalled(door):
    door.to_menu()
    door.stop_reading_in_a_long_text()


def main():
    ok = True
    print(f"the session's ends, {RUNS} runs each (event to exit, waitpid)")
    for line in ("listen", "telnet:listen", "pty"):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            runs = [timed(lambda: Door(line, "none"), idle, lambda d: d.proc.send_signal(sig)) for _ in range(RUNS)]
            ok &= report(f"{sig.name} at the menu, {line}", 0.005, runs)
    runs = [timed(lambda: Door("telnet:listen", "tty", big_text=True), stalled,
                  lambda d: d.proc.send_signal(signal.SIGTERM)) for _ in range(RUNS)]
    ok &= report("SIGTERM, caller stopped reading", STALLED_GOAL_S, runs)
    for console in ("tty", "socket"):
        runs = [timed(lambda: Door("telnet:listen", console, big_text=True), stalled,
                      lambda d: d.sysop(F8, KEY_F8)) for _ in range(RUNS)]
        ok &= report(f"F8, caller stopped reading, {console} console", STALLED_GOAL_S, runs)
    transfer = ProgramOnTheLine()
    runs = [timed(lambda: Door("listen", "tty", dsz=SLOW_DSZ), transfer.start_transfer,
                  lambda d: d.sysop(F8, KEY_F8)) for _ in range(RUNS)]
    ok &= report("F8 during the transfer driver, tty console", STALLED_GOAL_S, runs)
    runs = [timed(lambda: Door("listen", "tty", dsz=SLOW_DSZ), transfer.start_transfer,
                  lambda d: d.proc.send_signal(signal.SIGTERM)) for _ in range(RUNS)]
    ok &= report("SIGTERM during the transfer driver", STALLED_GOAL_S, runs)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
