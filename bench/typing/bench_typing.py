"""What a byte the caller sends costs the door, beside what a byte it displays costs: a door at
the menu on a stdio line (a socket pair), its CPU time from the scheduler's account
(/proc/PID/schedstat) over each of three runs:
- displayed: the non-stop display of an ANSI file of DISPLAY bytes (the reference);
- typed within the limit: rows of 120 characters and 120 DELs at the menu prompt (every key
  echoed: the character, or back space, blank, back space);
- past the limit: a line filled to its 127 characters, then PASTE bytes with no CR (every key
  refused with a bell).
A caller sends as fast as the door takes the bytes; the door takes them at its UART's pace
(921,600 bits a second). ROUNDS rounds (TYPING_ROUNDS, default 3) in one session, each ratio
taken in its round, so that a change of the machine's load falls on both sides alike. Goal: a
received byte at most 5 times a displayed byte's CPU time (the median of the rounds), within the
limit and past it.
  python3 bench_typing.py QUIN MKCFG"""
import os
import select
import shutil
import statistics
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import ansi_file, make_board, spread, until, verdict  # noqa: E402

QUIN, MKCFG = (os.path.abspath(a) for a in sys.argv[1:3])
DISPLAY = int(os.environ.get("TYPING_DISPLAY_BYTES", str(4 << 20)))
PASTE = int(os.environ.get("TYPING_PASTE_BYTES", str(1 << 20)))
ROWS = int(os.environ.get("TYPING_ROWS", "1024"))
ROUNDS = int(os.environ.get("TYPING_ROUNDS", "3"))
GOAL = 5.0
DONE = b"Press (Enter) to continue:"
LIMIT = 127


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


class Counter:
    """Reads what the door sends on a thread, counting the bytes and the bells."""

    def __init__(self, sock):
        self.sock, self.total, self.bells = sock, 0, 0
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            if not select.select([self.sock], [], [], 0.05)[0]:
                continue
            try:
                b = self.sock.recv(1 << 16)
            except OSError:
                return
            if not b:
                return
            with self.lock:
                self.total += len(b)
                self.bells += b.count(7)

    def stop(self):
        self.stopping = True
        self.thread.join()

    def wait(self, total=None, bells=None, seconds=120):
        end = time.time() + seconds
        while time.time() < end:
            with self.lock:
                if (total is None or self.total >= total) and (bells is None or self.bells >= bells):
                    return
            time.sleep(0.005)
        raise RuntimeError("the door did not answer every byte in time")


def measure(pid, send, counter, **wait):
    before, t0 = cpu_ns(pid), time.perf_counter()
    send()
    counter.wait(**wait)
    return (cpu_ns(pid) - before) / 1e9, time.perf_counter() - t0


def main():
    d = make_board(MKCFG, "system excess_cr=32000\npartition 1 task=3 title=Big tname=BIG.ANS\n"
                   "partition 9 task=1 egress=0\n", caller="TYPING CALLER", prefix="quin-typing-")
    ansi_file(os.path.join(d, "BIG.ANS"), DISPLAY)
    caller, door_end = socket.socketpair()
    env = dict(os.environ, DOORKIT_CONSOLE="none", QUIN_LOG="none")
    proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=door_end, stdout=door_end,
                            stderr=subprocess.DEVNULL)
    door_end.close()
    row = b"x" * 120 + b"\x7f" * 120
    echo = 120 + 120 * 3
    shown, typed, past, walls = [], [], [], []
    try:
        until(caller, b"Want ANSI? [y/n]:")
        caller.sendall(b"y\r")
        until(caller, DONE)
        caller.sendall(b"\r")
        until(caller, b"[*]:>")
        for _ in range(ROUNDS):
            # The display: from the command to the prompt at its end.
            caller.settimeout(0.5)
            caller.sendall(b"1 NS\r")
            before = cpu_ns(proc.pid)
            until(caller, DONE, 120)
            shown.append((cpu_ns(proc.pid) - before) / DISPLAY)
            caller.sendall(b"\r")
            until(caller, b"[*]:>")
            time.sleep(0.2)
            caller.settimeout(None)
            counter = Counter(caller)
            cpu, _ = measure(proc.pid, lambda: caller.sendall(row * ROWS), counter,
                             total=echo * ROWS)
            typed.append(cpu * 1e9 / (len(row) * ROWS))
            base = counter.total
            caller.sendall(b"x" * LIMIT)
            counter.wait(total=base + LIMIT)
            cpu, wall = measure(proc.pid, lambda: caller.sendall(b"x" * PASTE), counter,
                                bells=PASTE)
            past.append(cpu * 1e9 / PASTE)
            walls.append(wall)
            # The full line ends (the menu answers it) and the reader stops.
            counter.stop()
            caller.settimeout(0.5)
            caller.sendall(b"\r")
            until(caller, b"[*]:>", 60)
    finally:
        caller.close()
        proc.kill()
        proc.wait()
        shutil.rmtree(d, ignore_errors=True)
    print(f"door CPU a byte on a stdio line (socket pair), {ROUNDS} rounds, ns:")
    print(f"  displayed: {DISPLAY} bytes of ANSI, non-stop          {spread(shown, 1)}")
    rows = ((f"typed within the limit: {len(row) * ROWS} keys", typed),
            (f"past the limit: {PASTE} keys, a bell each", past))
    for name, per in rows:
        ratios = [p / s for p, s in zip(per, shown)]
        ratio = statistics.median(ratios)
        print(f"  {name:44} {spread(per, 1)}")
        print(f"    {ratio:.1f} x a displayed byte at the median of the rounds' ratios "
              f"({spread(ratios, 1)}; goal <= {GOAL:.0f} x: {verdict(ratio <= GOAL)})")
    print(f"  past the limit: {PASTE} keys in {statistics.median(walls):.1f} s at the median (the "
          f"receiver's pace)")


if __name__ == "__main__":
    main()
