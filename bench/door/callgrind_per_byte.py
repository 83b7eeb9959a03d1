"""Instructions per displayed byte, counted by callgrind so that the figure is the same on every
machine: the door shows a non-stop ANSI file of SMALL and then of LARGE bytes to a caller on a
TCP listen: line (or another line kind), each run under callgrind from start to exit; the
difference of the two totals over the difference of the sizes is the cost of one more byte,
start-up and sign-on cancelled out. Then the same difference per function (its own
instructions, callgrind_annotate), the TOP most costly: where a displayed byte's instructions go;
and, for a build with debug information (make bench builds one), the same by the source file each
instruction came from, summed into the kit's own code, the PC layer's inline quick paths (the
answers to the kit's port, flag and interrupt calls, compiled into the kit's functions), the rest
of the PC layer, the host and the libraries. With --runs N the pair of runs is made N times
(min / median / max; the count moves by an instruction or two with the moments the machine
looks at its devices), the breakdown taken from the last.
  python3 callgrind_per_byte.py QUIN MKCFG [LINE_KIND] [--profile DIR] [--top N] [--runs N]"""
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import ansi_file, make_board, spread, until, verdict  # noqa: E402

QUIN, MKCFG = (os.path.abspath(a) for a in sys.argv[1:3])
KIND = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].startswith("--") else "listen"
PROFILE = sys.argv[sys.argv.index("--profile") + 1] if "--profile" in sys.argv else None
TOP = int(sys.argv[sys.argv.index("--top") + 1]) if "--top" in sys.argv else 0
RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 1
SMALL, LARGE = 64 * 1024, 320 * 1024
DONE = b"Press (Enter) to continue:"





def board(size):
    d = make_board(MKCFG, "partition 1 task=3 title=Big tname=BIG.ANS\npartition 9 task=1 egress=0\n",
                   prefix="quin-cg-")
    ansi_file(os.path.join(d, "BIG.ANS"), size)
    return d


class Fd:
    """A pty master (or any descriptor) with the two calls the dialogue needs."""

    def __init__(self, fd):
        self.fd = fd

    def recv(self, n):
        r, _, _ = select.select([self.fd], [], [], 1)
        if not r:
            raise socket.timeout()
        try:
            return os.read(self.fd, n)
        except OSError:
            return b""

    def sendall(self, data):
        os.write(self.fd, data)

    def settimeout(self, _):
        pass

    def close(self):
        os.close(self.fd)



def run(size, out_file):
    d = board(size)
    port_sock = socket.socket()
    port_sock.bind(("127.0.0.1", 0))
    port = port_sock.getsockname()[1]
    port_sock.close()
    prefix = "telnet:" if KIND == "telnet" else ""
    line = "pty" if KIND == "pty" else f"{prefix}listen:127.0.0.1:{port}"
    env = dict(os.environ, DOORKIT_COM1=line, DOORKIT_CONSOLE="none", QUIN_LOG="none")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                             QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if KIND == "pty":
        said = b""
        while b"/dev/pts/" not in said or not said.endswith(b"\n"):
            said += proc.stderr.read(1)
        name = re.search(rb"(/dev/pts/\d+)", said).group(1).decode()
        fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        s = Fd(fd)
    else:
        end = time.time() + 60
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.1)
    try:
        until(s, b"Want ANSI? [y/n]:")
        s.sendall(b"y\r")
        until(s, DONE)
        s.sendall(b"\r")
        until(s, b"[*]:>")
        s.sendall(b"1 NS\r")
        until(s, DONE)
        s.sendall(b"\r")
        until(s, b"[*]:>")
        s.sendall(b"9\r")
        proc.wait(timeout=120)
    finally:
        s.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
        shutil.rmtree(d, ignore_errors=True)
    with open(out_file) as f:
        for line in f:
            m = re.match(r"(?:summary|totals): (\d+)", line)
            if m:
                return int(m.group(1))
    raise RuntimeError("no total in the callgrind output")


# The parts of a displayed byte's cost, by the source file of each instruction.
QUICK_PATHS = ("pc/quick.h", "pc/uart.h", "pc/regs.h", "pc/pc.h")


def part_of(source):
    if source.startswith("doorkit/"):
        return "the kit's own code (doorkit/)"
    if source in QUICK_PATHS:
        return "the PC layer's inline quick paths (" + ", ".join(QUICK_PATHS) + ")"
    if source.startswith("pc/"):
        return "the rest of the PC layer (pc/)"
    if source.startswith("host/"):
        return "the host (host/)"
    if source.startswith("door/"):
        return "the door (door/)"
    return "the C and C++ libraries"


def by_function(out_file):
    """Each function's own instructions in a callgrind output; with debug information the names
    are FILE:FUNCTION, FILE the source of the instructions (inline code counts where it came
    from)."""
    text = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", "--show-percs=no",
                           out_file], capture_output=True, text=True, check=True).stdout
    costs = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*?)(?: \[.*\])?$", line)
        if m and m.group(2) != "PROGRAM TOTALS":
            costs[m.group(2)] = costs.get(m.group(2), 0) + int(m.group(1).replace(",", ""))
    return costs


def split(name):
    """(source file relative to the tree, function) of a callgrind name; file None without
    debug information."""
    source, _, function = name.partition(":")
    if source == "???" or not function:
        return None, function or name
    for root in (os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))) + "/",):
        source = source.removeprefix(root)
    return source, function


def main():
    work = PROFILE or tempfile.mkdtemp(prefix="quin-cg-out-")
    os.makedirs(work, exist_ok=True)
    counts = []
    for _ in range(RUNS):
        small = run(SMALL, os.path.join(work, "small.out"))
        large = run(LARGE, os.path.join(work, "large.out"))
        counts.append((large - small) / (LARGE - SMALL))
    rows, parts = [], {}
    if TOP:
        a, b = by_function(os.path.join(work, "small.out")), by_function(os.path.join(work, "large.out"))
        functions = {}
        for k in set(a) | set(b):
            cost = (b.get(k, 0) - a.get(k, 0)) / (LARGE - SMALL)
            source, function = split(k)
            functions[function] = functions.get(function, 0) + cost
            if source is not None:
                parts[part_of(source)] = parts.get(part_of(source), 0) + cost
        rows = sorted(((c, f) for f, c in functions.items()), reverse=True)[:TOP]
    if not PROFILE:
        shutil.rmtree(work, ignore_errors=True)
    goal = 400
    per_byte = statistics.median(counts)
    figure = f"{per_byte:.0f}" if RUNS == 1 else f"{spread(counts, 0)} of {RUNS} pairs"
    print(f"instructions per displayed byte ({KIND} line, callgrind): {figure} "
          f"(goal <= {goal}: {verdict(per_byte <= goal)})")
    if rows:
        print(f"  per byte, by function (own instructions, inline code included), the {TOP} most costly:")
        for cost, name in rows:
            print(f"    {cost:6.1f}  {name[:110]}")
    if parts:
        print("  per byte, by the source of the instructions:")
        for name, cost in sorted(parts.items(), key=lambda x: -x[1]):
            print(f"    {cost:6.1f}  {name}")
    return per_byte


if __name__ == "__main__":
    main()
