"""Hang-up to exit: for each kind of line, the caller reaches the door's menu and hangs up; the
time from the hang-up to the door's exit is measured (median and worst of RUNS runs). Goal: at
most 1 s on every line without modem control lines (every kind here). The closing path runs
once: the exit status is 1 (carrier lost) every time, and the door's log has one end line per run."""
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "door_e2e"))
import callers  # noqa: E402

QUIN, MKCFG, SAMPLES = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("HANGUP_BENCH_RUNS", "5"))
GOAL_S = 1.0


def closings(board):
    """How many times the door's log says the closing path ran (its "end:" line)."""
    try:
        with open(os.path.join(board, "quin.log")) as f:
            return sum(1 for line in f if ": end: " in line)
    except OSError:
        return 0


def main():
    failed = False
    print(f"hang-up to exit, {RUNS} runs per kind of line (goal <= {GOAL_S:.1f} s)")
    for kind in callers.KINDS:
        times, statuses, ends = [], set(), 0
        for _ in range(RUNS):
            board = callers.make_board(MKCFG, SAMPLES)
            c = callers.Caller(QUIN, board, kind)
            try:
                c.to_menu()
                t0 = c.hang_up()
                rc, t1 = c.wait_exit(30)
                times.append(t1 - t0)
                statuses.add(rc)
                ends += closings(board)
            finally:
                c.close()
                shutil.rmtree(board, ignore_errors=True)
        worst = max(times)
        ok = worst <= GOAL_S and statuses == {1} and ends == RUNS
        failed |= not ok
        print(f"  {kind:14} median {statistics.median(times) * 1000:7.1f} ms   worst {worst * 1000:7.1f} ms"
              f"   exit {sorted(statuses)}   closings {ends}/{RUNS}   {'ok' if ok else 'OVER GOAL'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
