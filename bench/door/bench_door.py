"""Benchmarks of the door, each measured on this machine in one run:
  - non-stop display: a 4 MiB ANSI file shown with "1 NS" to a caller on a TCP listen: line and
    on a pseudo-terminal, beside cat pushing the same file through the same kind of connection,
    each timed from the first byte to the last at the same reader, 5 runs each (min, median,
    max, and the door's share of cat's rate; goal over a pty: 15%);
  - 16 doors showing the file at once over TCP: the total rate;
  - resident memory of a session: VmRSS at the menu and VmHWM after the big display (goal:
    under 6 MB).
The local console is `none`: the page is still kept in memory, nothing is drawn."""
import os
import pty
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from board import ansi_file, connect, free_port, make_board, spread, verdict  # noqa: E402

QUIN, MKCFG = sys.argv[1], sys.argv[2]
SIZE = 4 * 1024 * 1024
DONE = b"Press (Enter) to continue:"
DISPLAY_LIMIT_S = float(os.environ.get("DOOR_BENCH_LIMIT_S", "60"))





def board(port_line):
    d = make_board(MKCFG, "partition 1 task=3 title=Big tname=BIG.ANS\npartition 9 task=1 egress=0\n",
                   port_line=port_line)
    ansi_file(os.path.join(d, "BIG.ANS"), SIZE)
    return d


class Timeout(Exception):
    def __init__(self, got):
        super().__init__(f"timed out after {got} bytes")
        self.got = got


class Peer:
    """Reads and writes one connection (a socket or a pty master descriptor)."""

    def __init__(self, fd, send, recv):
        self.fd, self._send, self._recv = fd, send, recv
        self.buf = b""

    def until(self, needle, seconds=60.0):
        """Reads until needle has arrived; looks only at the new bytes (and the few before them
        that could start the needle), so a long display costs the reader linear time."""
        end = time.time() + seconds
        buf = bytearray(self.buf)
        self.first_byte_at = time.perf_counter() if buf else None
        at = buf.find(needle)
        while at < 0:
            if time.time() > end:
                raise Timeout(len(buf))
            r, _, _ = select.select([self.fd], [], [], 0.5)
            if r:
                chunk = self._recv()
                if not chunk:
                    raise RuntimeError("connection closed")
                if self.first_byte_at is None:
                    self.first_byte_at = time.perf_counter()
                start = max(0, len(buf) - len(needle) + 1)
                buf += chunk
                at = buf.find(needle, start)
        at += len(needle)
        got, self.buf = bytes(buf[:at]), bytes(buf[at:])
        return got

    def send(self, data):
        self._send(data)

    def drain_until_end(self):
        total = len(self.buf)
        self.buf = b""
        while True:
            r, _, _ = select.select([self.fd], [], [], 5.0)
            if not r:
                return total
            chunk = self._recv()
            if not chunk:
                return total
            total += len(chunk)


def door_session(peer, proc):
    """Sign on with ANSI, then time "1 NS" from the Enter to the wait for Enter after the file."""
    peer.until(b"Want ANSI? [y/n]:")
    peer.send(b"y\r")
    peer.until(DONE)
    peer.send(b"\r")
    peer.until(b"[*]:>")
    rss_menu = memory(proc.pid)["VmRSS"]
    peer.send(b"1 NS\r")
    try:
        got, complete = len(peer.until(DONE, DISPLAY_LIMIT_S)), True
    except Timeout as t:
        got, complete = t.got, False
    # From the first byte to the last, at the reader: the same clock as cat's.
    seconds = time.perf_counter() - peer.first_byte_at
    mem = memory(proc.pid)
    if complete:
        peer.send(b"\r")
        peer.until(b"[*]:>")
        peer.send(b"9\r")
        proc.wait(timeout=10)
    else:
        proc.kill()
        proc.wait()
    return got, seconds, rss_menu, mem["VmHWM"], complete


def memory(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            m = re.match(r"(Vm\w+):\s+(\d+) kB", line)
            if m:
                out[m.group(1)] = int(m.group(2))
    return out




def tcp_door():
    d = board("COM1:")
    port = free_port()
    env = dict(os.environ, DOORKIT_COM1=f"listen:127.0.0.1:{port}", DOORKIT_CONSOLE="none")
    proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = connect(port)
    try:
        return door_session(Peer(s.fileno(), s.sendall, lambda: s.recv(1 << 16)), proc)
    finally:
        s.close()
        shutil.rmtree(d, ignore_errors=True)


def tcp_cat():
    d = board("COM1:")
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    pid = os.fork()
    if pid == 0:
        conn, _ = srv.accept()
        os.dup2(conn.fileno(), 1)
        os.execvp("cat", ["cat", os.path.join(d, "BIG.ANS")])
    s = connect(port)
    srv.close()
    start = None
    total = 0
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        if start is None:
            start = time.perf_counter()
        total += len(chunk)
    seconds = time.perf_counter() - start
    os.waitpid(pid, 0)
    s.close()
    shutil.rmtree(d, ignore_errors=True)
    return total, seconds


def raw(fd):
    tty.setraw(fd)


def pty_door():
    d = board("COM1:")
    env = dict(os.environ, DOORKIT_COM1="pty", DOORKIT_CONSOLE="none")
    proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    line = b""
    while b"\n" not in line:
        line += proc.stderr.read(1)
    name = re.search(rb"(/dev/pts/\d+)", line).group(1).decode()
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    raw(fd)
    try:
        return door_session(Peer(fd, lambda b: os.write(fd, b), lambda: os.read(fd, 1 << 16)), proc)
    finally:
        os.close(fd)
        proc.stderr.close()
        shutil.rmtree(d, ignore_errors=True)


def pty_cat():
    d = board("COM1:")
    master, slave = pty.openpty()
    raw(slave)
    proc = subprocess.Popen(["cat", os.path.join(d, "BIG.ANS")], stdout=slave)
    os.close(slave)
    start = None
    total = 0
    while total < SIZE:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        if start is None:
            start = time.perf_counter()
        total += len(chunk)
    seconds = time.perf_counter() - start
    proc.wait()
    os.close(master)
    shutil.rmtree(d, ignore_errors=True)
    return total, seconds


def aggregate_tcp(count):
    """count doors at once, each showing the 4 MiB file non-stop to its own TCP caller: the
    total rate from the first byte any caller got to the last byte the last one got."""
    boards, procs, peers, socks = [], [], [], []
    try:
        for _ in range(count):
            d = board("COM1:")
            port = free_port()
            env = dict(os.environ, DOORKIT_COM1=f"listen:127.0.0.1:{port}", DOORKIT_CONSOLE="none",
                       QUIN_LOG="none")
            procs.append(subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            boards.append(d)
            s = connect(port)
            socks.append(s)
            peers.append(Peer(s.fileno(), s.sendall, lambda s=s: s.recv(1 << 16)))
        for peer in peers:
            peer.until(b"Want ANSI? [y/n]:")
            peer.send(b"y\r")
            peer.until(DONE)
            peer.send(b"\r")
            peer.until(b"[*]:>")
        for peer in peers:
            peer.send(b"1 NS\r")
        pending = {p.fd: p for p in peers}
        totals = {p.fd: 0 for p in peers}
        first = None
        end = time.time() + DISPLAY_LIMIT_S * 2
        tails = {p.fd: b"" for p in peers}
        while pending and time.time() < end:
            r, _, _ = select.select(list(pending), [], [], 0.5)
            for fd in r:
                chunk = pending[fd]._recv()
                if first is None:
                    first = time.perf_counter()
                totals[fd] += len(chunk)
                tails[fd] = (tails[fd] + chunk)[-64:]
                if not chunk or DONE in tails[fd]:
                    del pending[fd]
        seconds = time.perf_counter() - first
        return sum(totals.values()), seconds, not pending
    finally:
        for p in procs:
            p.kill()
            p.wait()
        for s in socks:
            s.close()
        for d in boards:
            shutil.rmtree(d, ignore_errors=True)


def main():
    runs = int(os.environ.get("DOOR_BENCH_RUNS", "5"))
    targets = []
    results = []
    for name, door, cat, goal in (("TCP listen:", tcp_door, tcp_cat, None),
                                  ("pseudo-terminal", pty_door, pty_cat, 0.15)):
        door_rates, cat_rates, shares, complete_all = [], [], [], True
        for _ in range(runs):
            cat_bytes, cat_s = cat()
            got, door_s, rss_menu, hwm, complete = door()
            complete_all &= complete
            door_rates.append(got / door_s / 1e6)
            cat_rates.append(cat_bytes / cat_s / 1e6)
            shares.append(door_rates[-1] / cat_rates[-1])
        results.append((rss_menu, hwm))
        note = "" if complete_all else f" INCOMPLETE: a run stopped after {DISPLAY_LIMIT_S:.0f} s"
        print(f"NS display of 4 MiB over {name}, {runs} runs, first byte to last at the reader:")
        print(f"  door MB/s {spread(door_rates)}{note}")
        print(f"  cat  MB/s {spread(cat_rates)}")
        line = f"  door/cat {spread([x * 100 for x in shares])} %"
        if goal is not None:
            ok = statistics.median(shares) >= goal and complete_all
            line += f" (goal: median >= {goal * 100:.0f}% of cat: {verdict(ok)})"
            targets.append(ok)
        print(line)
    total, seconds, complete = aggregate_tcp(16)
    print(f"16 doors at once, NS display of 4 MiB each over TCP: {total / seconds / 1e6:.1f} MB/s "
          f"in total ({total} bytes in {seconds:.2f} s{'' if complete else ', INCOMPLETE'})")
    for (rss, hwm), name in zip(results, ("TCP", "pty")):
        ok = hwm < 6 * 1024
        targets.append(ok)
        print(f"resident memory ({name} session): {rss / 1024:.1f} MB at the menu, "
              f"peak {hwm / 1024:.1f} MB after the display (goal < 6 MB: {verdict(ok)})")
    # A missed goal is a figure, not a failure of the run.
    return 0


if __name__ == "__main__":
    sys.exit(main())
