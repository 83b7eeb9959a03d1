"""Memory of idle doors: COUNT doors at the menu (each with a caller on a socket pair who signed on
and now types nothing), the proportional set size (PSS, /proc/PID/smaps_rollup) of each, beside
COUNT blocking read loops (a C program that waits in read(), static and dynamic): a door's own
share of memory, what the machine needs per node. Goal: median PSS per door at most 180 kB at
1,000 doors. With --detail, where one door's PSS lies (its mappings summed by kind).
  python3 pss_doors.py QUIN MKCFG FLOOR_STATIC FLOOR_DYNAMIC [COUNT] [--detail]"""
import os
import re
import resource
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import doors_at_menu, spread, verdict  # noqa: E402

QUIN, MKCFG, FLOOR, DYNAMIC = (os.path.abspath(a) for a in sys.argv[1:5])
COUNT = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1000
DETAIL = "--detail" in sys.argv
GOAL_KB = 180


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def detail(pid):
    """One process's PSS by mapping kind: its binary, heap, stack, anonymous, others."""
    kinds, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = re.match(r"[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)", line)
            if m:
                name = f"{os.path.basename(m.group(2)) or '[anonymous]'} {m.group(1)}"
            elif line.startswith("Pss:"):
                kinds[name] = kinds.get(name, 0) + int(line.split()[1])
    return kinds


def loops(exe, count):
    procs = [subprocess.Popen([exe, ""], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
             for _ in range(count)]
    try:
        return [pss_kb(p.pid) for p in procs]
    finally:
        for p in procs:
            p.kill()
            p.wait()
            p.stdin.close()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with doors_at_menu(QUIN, MKCFG, COUNT) as doors:
        door = [pss_kb(p.pid) for p in doors]
        where = detail(doors[0].pid) if DETAIL else {}
    static, dynamic = loops(FLOOR, COUNT), loops(DYNAMIC, COUNT)
    print(f"PSS of {COUNT} idle processes, kB each:")
    print(f"  door at the menu          {spread(door, 0)}")
    print(f"  blocking read, static C   {spread(static, 0)}")
    print(f"  blocking read, dynamic C  {spread(dynamic, 0)}")
    median = statistics.median(door)
    print(f"  door median {median:.0f} kB (goal <= {GOAL_KB} kB at 1,000 doors: "
          f"{verdict(median <= GOAL_KB and COUNT >= 1000)})")
    for name, kb in sorted(where.items(), key=lambda x: -x[1]):
        if kb:
            print(f"    {kb:5d} kB  {name}")


if __name__ == "__main__":
    main()
