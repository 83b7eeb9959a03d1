"""Idle cost of the door at its menu: N doors, each with a caller on a socket pair on its
standard input and output who has signed on and now types nothing; CPU time (from the scheduler's
account, /proc/PID/schedstat) of all of them over a measuring window, against N reference loops that sleep in
poll() at the timer's 18.2 Hz. Prints the share of one core per door and in total, and the
wake-ups per second per door (voluntary context switches).
  python3 idle_doors.py QUIN MKCFG POLL_LOOP N SECONDS"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import doors_at_menu  # noqa: E402

QUIN, MKCFG, POLL_LOOP = (os.path.abspath(a) for a in sys.argv[1:4])
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 50
SECONDS = float(sys.argv[5]) if len(sys.argv) > 5 else 20




def cpu_and_switches(pid):
    # CPU time in ns from the scheduler's own account (the clock-tick counts of /proc/PID/stat
    # are too coarse for an idle process).
    with open(f"/proc/{pid}/schedstat") as f:
        cpu = int(f.read().split()[0])
    switches = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):
                switches = int(line.split()[1])
    return cpu, switches


def measure(pids):
    before = [cpu_and_switches(p) for p in pids]
    time.sleep(SECONDS)
    after = [cpu_and_switches(p) for p in pids]
    cpu = sum(a[0] - b[0] for a, b in zip(after, before)) / 1e9
    wakes = sum(a[1] - b[1] for a, b in zip(after, before))
    return cpu / SECONDS * 100, wakes / SECONDS / len(pids)


def main():
    with doors_at_menu(QUIN, MKCFG, COUNT) as doors:
        door_pct, door_wakes = measure([p.pid for p in doors])
    loops = [subprocess.Popen([POLL_LOOP]) for _ in range(COUNT)]
    try:
        time.sleep(1)
        ref_pct, ref_wakes = measure([p.pid for p in loops])
    finally:
        for p in loops:
            p.kill()
            p.wait()
    print(f"idle at the menu, {COUNT} doors over {SECONDS:.0f} s: {door_pct:.3f}% of one core in "
          f"total, {door_pct / COUNT:.4f}% per door, {door_wakes:.1f} wake-ups/s per door")
    print(f"  reference, {COUNT} C loops in poll() at 18.2 Hz: {ref_pct:.3f}% in total, "
          f"{ref_pct / COUNT:.4f}% per loop, {ref_wakes:.1f} wake-ups/s per loop")
    return door_pct / COUNT


if __name__ == "__main__":
    per_door = main()
    goal = 0.02
    print(f"  per door {per_door:.4f}% (goal <= {goal}%): {'met' if per_door <= goal else 'not met'}")
