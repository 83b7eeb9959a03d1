"""Exec to the first byte of the sign-on: the door on a stdio line (its standard input a pipe that
stays open and silent) beside three programs that print the same bytes: a static C program (the
floor), the same C program linked dynamically, and a trivial C++ program. Each is timed by
first_byte (from just before posix_spawn to the return of the read that got the first byte; each
process is then killed and reaped with a blocking waitpid), in ROUNDS rounds of RUNS each, taken
in turn so that a change of the machine's load falls on all of them alike. With QUIN_PEER_DOOR
naming the same door built by hand on the peer door kit (bench/lib/board.py), it is timed too, to
its first byte, in the same rounds. Goals: the door's median at most 0.9 ms, and at most the
peer's when the peer is timed.
  python3 bench_startup.py QUIN MKCFG FIRST_BYTE FLOOR_STATIC FLOOR_DYNAMIC CXX"""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import make_board, make_peer_board, peer_door, spread, verdict  # noqa: E402

QUIN, MKCFG, TIMER, FLOOR, DYNAMIC, CXX = (os.path.abspath(a) for a in sys.argv[1:7])
ROUNDS = int(os.environ.get("STARTUP_ROUNDS", "5"))
RUNS = int(os.environ.get("STARTUP_RUNS", "20"))
GOAL_MS = 0.9
PROMPT = b"Want ANSI? [y/n]:"


def sign_on(board, env):
    """What the door writes up to its first prompt."""
    p = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = b""
    while PROMPT not in got:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        got += chunk
    p.kill()
    p.wait()
    p.stdin.close()
    p.stdout.close()
    return got[:got.find(PROMPT) + len(PROMPT)].decode("latin-1")


def times_ms(argv, board, env):
    out = subprocess.run([TIMER, str(RUNS)] + argv, cwd=board, env=env, check=True,
                         capture_output=True, text=True).stdout
    return [float(x) / 1000 for x in out.split()]


def main():
    board = make_board(MKCFG, "partition 9 task=1 egress=0\n", prefix="quin-start-")
    peer_exe = peer_door()
    peer_board = make_peer_board() if peer_exe else None
    env = dict(os.environ, DOORKIT_COM1="stdio", DOORKIT_CONSOLE="none", QUIN_LOG="none")
    try:
        text = sign_on(board, env)
        programs = [("door (quin, stdio line)", [QUIN, "DOOR.SYS"], board),
                    ("static C program, same bytes (the floor)", [FLOOR, text], board),
                    ("dynamic C program, same bytes", [DYNAMIC, text], board),
                    ("trivial C++ program, same bytes", [CXX, text], board)]
        if peer_exe:
            programs.append(("peer door, built by hand", [peer_exe, "DOOR.SYS"], peer_board))
        results = {name: [] for name, _, _ in programs}
        for _ in range(ROUNDS):
            for name, argv, cwd in programs:
                results[name] += times_ms(argv, cwd, env)
    finally:
        shutil.rmtree(board, ignore_errors=True)
        if peer_board:
            shutil.rmtree(peer_board, ignore_errors=True)
    print(f"exec to first byte of the sign-on ({len(text)} bytes), {ROUNDS} rounds of {RUNS}, ms:")
    for name, _, _ in programs:
        print(f"  {name:42} {spread(results[name], 3)}")
    door = statistics.median(results[programs[0][0]])
    floor = statistics.median(results[programs[1][0]])
    print(f"  door - floor: {door - floor:.3f} ms at the median "
          f"(goal: door median <= {GOAL_MS} ms: {verdict(door <= GOAL_MS)})")
    if peer_exe:
        peer = statistics.median(results[programs[-1][0]])
        print(f"  door / peer: {door / peer:.2f} at the median "
              f"(goal: at most the peer's: {verdict(door <= peer)})")


if __name__ == "__main__":
    main()
