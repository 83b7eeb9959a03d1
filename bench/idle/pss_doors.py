"""Memory of idle doors: COUNT doors at the menu (each with a caller on a socket pair who signed on
and now types nothing), the proportional set size (PSS, /proc/PID/smaps_rollup) of each, beside
COUNT blocking read loops (a C program that waits in read(), static and dynamic): a door's own
share of memory, what the machine needs per node. With QUIN_PEER_DOOR naming the same door built
by hand on the peer door kit (bench/lib/board.py), COUNT of those too, in the same run. Goal: the
door's median PSS at most the peer's: the peer's median in this run, or without one the peer's
lowest figure as measured by hand (PEER_KB, docs/figures.md). With --detail, where one door's PSS
lies (its mappings summed by kind).
  python3 pss_doors.py QUIN MKCFG FLOOR_STATIC FLOOR_DYNAMIC [COUNT] [--detail]"""
import os
import re
import resource
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import doors_at_menu, peer_door, peers_at_prompt, spread, verdict  # noqa: E402

QUIN, MKCFG, FLOOR, DYNAMIC = (os.path.abspath(a) for a in sys.argv[1:5])
COUNT = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1000
DETAIL = "--detail" in sys.argv
# The peer door (the peer door kit's library archive linked into the door, the C library
# shared), measured by hand on this machine: its lowest PSS of COUNT idle doors, in kB.
PEER_KB = {100: 124, 1000: 117}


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
    peer_exe = peer_door()
    peer = []
    if peer_exe:
        with peers_at_prompt(peer_exe, COUNT) as peers:
            peer = [pss_kb(p.pid) for p in peers]
    static, dynamic = loops(FLOOR, COUNT), loops(DYNAMIC, COUNT)
    print(f"PSS of {COUNT} idle processes, kB each:")
    print(f"  door at the menu          {spread(door, 0)}")
    if peer:
        print(f"  peer door, built by hand  {spread(peer, 0)}  ({peer_exe})")
    print(f"  blocking read, static C   {spread(static, 0)}")
    print(f"  blocking read, dynamic C  {spread(dynamic, 0)}")
    median = statistics.median(door)
    if peer:
        goal, whose = statistics.median(peer), "the peer's median in this run"
    else:
        goal, whose = PEER_KB.get(COUNT), "the peer's, measured by hand"
    if goal is not None:
        print(f"  door median {median:.0f} kB (goal <= {goal:.0f} kB, {whose}: "
              f"{verdict(median <= goal)})")
    for name, kb in sorted(where.items(), key=lambda x: -x[1]):
        if kb:
            print(f"    {kb:5d} kB  {name}")


if __name__ == "__main__":
    main()
