"""Screen latency on every kind of caller's line: from the caller's go key ("1 NS" and Enter at the
menu) to the last byte of the screen it brings (the "Press (Enter) to continue:" after the file),
for a 1 KB and a 16 KiB ANSI file, on:
  - listen:     the door's own TCP socket (the reference);
  - fd:N        a TCP connection the BBS accepted and handed over as a descriptor, as it came
                (no TCP_NODELAY: the door has to set it);
  - DOOR32.SYS  the same, named by a DOOR32.SYS of comm type 2 (a telnet line in the
                negotiated mode; the caller reads past the door's few requests);
  - stdio       the door's standard input and output one TCP connection (inetd, systemd's
                Accept=yes, socat);
  - telnet      telnet:listen:;
  - pty         a pseudo-terminal the caller's side opens.
SESSIONS doors per line kind, all at their menus at once (a door's times cluster for its whole
session, up to 0.7 ms apart from another's for 16 KiB, so each kind gets several); each
round times every door and size once, in turn, so that the machine's load falls on all of them
alike. SCREEN_BENCH_RUNS rounds (default 11): min / median / max per kind and size over its
doors, and the median against listen:'s in the same run (goal: at most 1.2 x). The caller's TCP
stack acknowledges late, as a remote caller's does. Usage: bench_screen.py QUIN MKCFG."""
import os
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
from board import ansi_file, make_board, spread, verdict  # noqa: E402

QUIN, MKCFG = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("SCREEN_BENCH_RUNS", "11"))
TARGET = 1.2
DONE = b"Press (Enter) to continue:"
MENU = b"[*]:>"
SIZES = ((1, 1000, "1 KB"), (2, 16384, "16 KiB"))
KINDS = ("listen", "fd", "door32", "stdio", "telnet", "pty")
SESSIONS = 5


class Caller:
    """The caller's end: one descriptor, read with select."""

    def __init__(self, fd, keep=None):
        self.fd = fd
        self.keep = keep  # the socket object that owns fd, kept alive
        self.buf = b""

    def until(self, needle, seconds=30.0):
        end = time.time() + seconds
        buf = self.buf
        while True:
            i = buf.find(needle)
            if i >= 0:
                self.buf = buf[i + len(needle):]
                return
            if time.time() > end:
                raise RuntimeError(f"{needle!r} did not come")
            r, _, _ = select.select([self.fd], [], [], 0.5)
            if not r:
                continue
            chunk = os.read(self.fd, 1 << 16)
            if not chunk:
                raise RuntimeError("the door went away")
            buf = buf[-64:] + chunk

    def send(self, data):
        if self.keep is not None:
            # A caller's TCP stack acknowledges late (delayed ACK), as remote callers' do: the
            # loopback would otherwise acknowledge each segment at once and hide what Nagle's
            # rule does to a screen's last short segment. (Linux drops the setting again on its
            # own, so it is set before every key.)
            self.keep.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 0)
        os.write(self.fd, data)


def tcp_pair():
    """A TCP connection on the loopback, both ends as accept() and connect() leave them."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        client = socket.create_connection(listener.getsockname())
        server, _ = listener.accept()
    return server, client


def start(kind, board, env):
    """The door on a line of this kind with its caller connected: (process, caller)."""
    env = dict(env)
    args, stdin, stdout, fds = [QUIN, "DOOR.SYS"], subprocess.DEVNULL, subprocess.DEVNULL, ()
    server = None
    if kind in ("listen", "telnet"):
        env["DOORKIT_COM1"] = ("telnet:" if kind == "telnet" else "") + "listen:127.0.0.1:0"
    elif kind == "pty":
        env["DOORKIT_COM1"] = "pty"
    else:
        server, client = tcp_pair()
        if kind == "fd":
            env["DOORKIT_COM1"] = f"fd:{server.fileno()}"
            fds = (server.fileno(),)
        elif kind == "door32":
            with open(os.path.join(board, "DOOR32.SYS"), "w") as f:
                f.write("".join(l + "\r\n" for l in ["2", str(server.fileno()), "38400", "Bench BBS", "1",
                                                       "BENCH CALLER", "bench", "10", "239", "1", "1"]))
            args = [QUIN, "DOOR32.SYS"]
            fds = (server.fileno(),)
        else:  # stdio
            stdin = stdout = server
    proc = subprocess.Popen(args, cwd=board, env=env, stdin=stdin, stdout=stdout, pass_fds=fds,
                            stderr=subprocess.PIPE if kind in ("listen", "telnet", "pty") else subprocess.DEVNULL)
    if server is not None:
        server.close()
        return proc, Caller(client.fileno(), client)
    line = proc.stderr.readline().decode().strip()
    if kind == "pty":
        fd = os.open(line.split()[-1], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        return proc, Caller(fd)
    client = socket.create_connection(("127.0.0.1", int(line.split()[-1])))
    return proc, Caller(client.fileno(), client)


def sign_on(caller):
    caller.until(b"Want ANSI? [y/n]:")
    caller.send(b"y\r")
    caller.until(DONE)
    caller.send(b"\r")
    caller.until(MENU)


def screen(caller, partition):
    """Seconds from the go key to the end of the screen; back at the menu afterwards."""
    key = f"{partition} NS\r".encode()
    t0 = time.perf_counter()
    caller.send(key)
    caller.until(DONE)
    took = time.perf_counter() - t0
    caller.send(b"\r")
    caller.until(MENU)
    return took


def main():
    board = make_board(MKCFG, "partition 1 task=3 title=Small tname=SMALL.ANS\n"
                              "partition 2 task=3 title=Big tname=BIG.ANS\n"
                              "partition 9 task=1 egress=0\n", prefix="quin-bench-screen-")
    ansi_file(os.path.join(board, "SMALL.ANS"), SIZES[0][1])
    ansi_file(os.path.join(board, "BIG.ANS"), SIZES[1][1])
    env = dict(os.environ, DOORKIT_CONSOLE="none", QUIN_LOG="none")
    env.pop("DOORKIT_COM1", None)
    doors = {}
    failed = False
    try:
        for n in range(SESSIONS):
            for kind in KINDS:
                doors[(kind, n)] = start(kind, board, env)
                sign_on(doors[(kind, n)][1])
        times = {(k, p): [] for k in KINDS for p, _, _ in SIZES}
        for _ in range(RUNS):
            for partition, _, _ in SIZES:
                for n in range(SESSIONS):
                    for kind in KINDS:
                        times[(kind, partition)].append(screen(doors[(kind, n)][1], partition))
        print(f"screen: go key to the screen's last byte, {RUNS} rounds of {SESSIONS} doors a line kind, "
              f"every door in turn; goal: median <= {TARGET} x listen:'s")
        for partition, _, name in SIZES:
            ref = statistics.median(times[("listen", partition)])
            for kind in KINDS:
                ratio = statistics.median(times[(kind, partition)]) / ref
                goal = "(the reference)" if kind == "listen" else \
                    f"{ratio:.2f} x listen: ({verdict(ratio <= TARGET)})"
                print(f"  {name:6} {kind:7} ms {spread([x * 1000 for x in times[(kind, partition)]])}   {goal}")
        for (kind, _), (proc, caller) in doors.items():
            caller.send(b"9\r")
            if proc.wait(timeout=10) != 0:
                print(f"screen: the door on {kind} did not end with errorlevel 0")
                failed = True
    finally:
        for proc, caller in doors.values():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            if caller.keep is None:
                os.close(caller.fd)
            else:
                caller.keep.close()
        shutil.rmtree(board, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
