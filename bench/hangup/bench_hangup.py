"""Hang-up to exit: for each kind of line, the caller reaches the door's menu and hangs up, at
once and after the door has idled there; the time from the hang-up to the door's exit is
measured (min, median and max of RUNS runs each), the exit seen through a pidfd (poll() returns
when the process ends, no polling steps). Goal: at most 1 s on every line without modem control
lines (every kind here). The closing path runs once: the exit status is 1 (carrier lost) every
time, and the door's log has one end line per run."""
import os
import select
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "door_e2e"))
import callers  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import spread, verdict  # noqa: E402

QUIN, MKCFG, SAMPLES = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("HANGUP_BENCH_RUNS", "5"))
GOAL_S = 1.0
IDLE_S = 1.5  # long enough for the door to idle at its menu


def closings(board):
    """How many times the door's log says the closing path ran (its "end:" line)."""
    try:
        with open(os.path.join(board, "quin.log")) as f:
            return sum(1 for line in f if ": end: " in line)
    except OSError:
        return 0


def exited_at(pidfd, seconds):
    """The moment (time.monotonic()) the process of the pidfd ended; None when it was still
    running after the given seconds."""
    p = select.poll()
    p.register(pidfd, select.POLLIN)
    return time.monotonic() if p.poll(seconds * 1000) else None


def hang_ups(kind, pause):
    """RUNS hang-ups on a line of the kind, each `pause` seconds after the menu came: the times
    to the exit, the exit statuses and the closings logged."""
    times, statuses, ends = [], set(), 0
    for _ in range(RUNS):
        board = callers.make_board(MKCFG, SAMPLES)
        c = callers.Caller(QUIN, board, kind)
        try:
            c.to_menu()
            time.sleep(pause)
            pidfd = os.pidfd_open(c.proc.pid)
            t0 = c.hang_up()
            t1 = exited_at(pidfd, 30)
            os.close(pidfd)
            rc, _ = c.wait_exit(30)
            times.append((t1 if t1 is not None else time.monotonic()) - t0)
            statuses.add(rc)
            ends += closings(board)
        finally:
            c.close()
            shutil.rmtree(board, ignore_errors=True)
    return times, statuses, ends


def main():
    print(f"hang-up to exit, {RUNS} runs per kind of line, right after the menu came and at a menu "
          f"idle for {IDLE_S:.1f} s (goal <= {GOAL_S:.1f} s)")
    for kind in callers.KINDS:
        for pause, when in ((0.0, "after output"), (IDLE_S, "idle menu")):
            times, statuses, ends = hang_ups(kind, pause)
            ok = max(times) <= GOAL_S and statuses == {1} and ends == RUNS
            print(f"  {kind:14} {when:12} ms {spread([t * 1000 for t in times], 2)}   exit "
                  f"{sorted(statuses)}   closings {ends}/{RUNS}   {verdict(ok)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
