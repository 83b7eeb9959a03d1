"""Benchmarks of the door, each measured on this machine in one run:
  - non-stop display: a 4 MiB ANSI file shown with "1 NS" to a caller on a TCP listen: line and
    on a pseudo-terminal, beside cat pushing the same file through the same kind of connection
    (target: at least half of cat's rate);
  - start to first byte: from the door's start to the first byte on a stdio line, median of 30
    (target: under 5 ms);
  - resident memory of a session: VmRSS at the menu and VmHWM after the big display (target:
    under 6 MB).
The local console is `none`: the page is still kept in memory, nothing is drawn."""
import os
import pty
import random
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

QUIN, MKCFG = sys.argv[1], sys.argv[2]
SIZE = 4 * 1024 * 1024
DONE = b"Press (Enter) to continue:"
DISPLAY_LIMIT_S = float(os.environ.get("DOOR_BENCH_LIMIT_S", "60"))


def ansi_file(path):
    rnd = random.Random(7)
    words = ["door", "menu", "caller", "board", "modem", "night", "ansi", "colour"]
    out = bytearray()
    while len(out) < SIZE:
        line = f"\x1b[1;3{rnd.randrange(8)}m" + " ".join(rnd.choice(words) for _ in range(9))
        out += line[:78].encode() + b"\x1b[0m\r\n"
    with open(path, "wb") as f:
        f.write(out[:SIZE])


def board(port_line):
    d = tempfile.mkdtemp(prefix="quin-bench-")
    with open(os.path.join(d, "quin.cfg"), "w") as f:
        f.write('partition 1 task=3 title=Big tname=BIG.ANS\npartition 9 task=1 egress=0\n')
    subprocess.run([MKCFG, os.path.join(d, "quin.cfg"), d], check=True)
    ansi_file(os.path.join(d, "BIG.ANS"))
    lines = ["COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "BENCH CALLER", "X", "1", "2",
             "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1", "12-31-99", "1",
             "Z", "0", "0", "0", "1000"]
    lines[0] = port_line
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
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
        at = buf.find(needle)
        while at < 0:
            if time.time() > end:
                raise Timeout(len(buf))
            r, _, _ = select.select([self.fd], [], [], 0.5)
            if r:
                chunk = self._recv()
                if not chunk:
                    raise RuntimeError("connection closed")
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
    start = time.perf_counter()
    peer.send(b"1 NS\r")
    try:
        got, complete = len(peer.until(DONE, DISPLAY_LIMIT_S)), True
    except Timeout as t:
        got, complete = t.got, False
    seconds = time.perf_counter() - start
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    end = time.time() + 10
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.02)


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
    start = time.perf_counter()
    total = 0
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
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
    start = time.perf_counter()
    proc = subprocess.Popen(["cat", os.path.join(d, "BIG.ANS")], stdout=slave)
    os.close(slave)
    total = 0
    while total < SIZE:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        total += len(chunk)
    seconds = time.perf_counter() - start
    proc.wait()
    os.close(master)
    shutil.rmtree(d, ignore_errors=True)
    return total, seconds


def first_byte():
    d = board("COM1:")
    times = []
    env = dict(os.environ, DOORKIT_COM1="stdio", DOORKIT_CONSOLE="none")
    for _ in range(30):
        start = time.perf_counter()
        proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.read(proc.stdout.fileno(), 1)
        times.append((time.perf_counter() - start) * 1000)
        proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()
    shutil.rmtree(d, ignore_errors=True)
    return statistics.median(times), min(times)


def main():
    ok = True
    results = []
    for name, door, cat in (("TCP listen:", tcp_door, tcp_cat), ("pseudo-terminal", pty_door, pty_cat)):
        cat_bytes, cat_s = cat()
        got, door_s, rss_menu, hwm, complete = door()
        door_rate, cat_rate = got / door_s / 1e6, cat_bytes / cat_s / 1e6
        share = door_rate / cat_rate
        ok &= share >= 0.5 and complete
        note = "" if complete else f" INCOMPLETE: stopped after {DISPLAY_LIMIT_S:.0f} s"
        print(f"NS display over {name}: door {door_rate:.3f} MB/s ({got} bytes in {door_s:.3f} s{note}), "
              f"cat {cat_rate:.1f} MB/s: {share * 100:.2f}% of cat (target >= 50%)")
        results.append((rss_menu, hwm))
    median, best = first_byte()
    ok &= median < 5.0
    print(f"start to first byte (stdio line): median {median:.2f} ms, best {best:.2f} ms (target < 5 ms)")
    for (rss, hwm), name in zip(results, ("TCP", "pty")):
        ok &= hwm < 6 * 1024
        print(f"resident memory ({name} session): {rss / 1024:.1f} MB at the menu, "
              f"peak {hwm / 1024:.1f} MB after the display (target < 6 MB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
