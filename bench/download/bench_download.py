"""ZMODEM downloads of 16 MiB and of 30 KB through the door and its transfer driver `dsz` against
lrzsz's sz -> rz alone over the same kind of line, measured in the same run, alternating, the
median of DOWNLOAD_BENCH_RUNS (default 11) each. Lines: a raw TCP listen: line, a telnet:listen:
line, a pseudo-terminal and stdio (the door's standard input and output one end of a socket
pair, as Linux BBSes run native doors). Beside each figure: the door's own CPU time per relayed
byte (from /proc/PID/schedstat before and after the transfer; dsz and sz not counted).

Both clocks cover the same span: from the moment the board's side is asked to send (bare: just
before sz is started; through the door: just before the caller types the Enter at "Press <ENTER>
to begin.", after which the door reads it, starts `dsz`, and `dsz` starts sz) to the end of
lrzsz's rz on the caller's side. rz is started right after the clock starts, behind the same
caller's relay (the end-to-end tests' Caller.receive, which also speaks telnet on a telnet line).
So each clock includes starting sz (and, through the door, the door's reply to the Enter and its
driver); neither includes setting up the line. Alone, sz runs on the server end of a TCP
connection itself; on a pseudo-terminal it runs on a socket that socat relays to a terminal
(socat makes the terminal and is running before the clock starts, as the door is; the caller
opens the terminal's other end), because sz right on a terminal discards its last bytes when it
ends and rz then waits 30 s. lrzsz has no telnet of its own, so the telnet line's figure is set
against sz alone over raw TCP: the door's telnet filter (0FFh doubled) counts against the door.

The driver is the built `dsz` (QUIN_DSZ, which run.sh sets to the build folder's), or the
end-to-end tests' stand-in script when QUIN_DSZ is empty. Prints both times and the ratio per
line kind, and whether the target (at most 1.2 x) is met. Exits 0 when every transfer was
measured (target met or not), 1 when a transfer failed."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "door_e2e"))
import test_download_e2e as e2e  # noqa: E402

SIZES = ((16 << 20, "16 MiB"), (30 * 1024, "30 KB"))
RUNS = int(os.environ.get("DOWNLOAD_BENCH_RUNS", "11"))
TARGET = 1.2
KINDS = ("tcp", "telnet", "pty", "stdio") if shutil.which("socat") else ("tcp", "telnet", "stdio")


def cpu_ns(pid):
    """The CPU time a process has used, in nanoseconds (its main thread's)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def seconds(t):
    """A time as it reads best: milliseconds below a second, else seconds."""
    return f"{t * 1000:.1f} ms" if t < 1 else f"{t:.3f} s"


def check_received(into):
    with open(os.path.join(into, e2e.FILE_NAME), "rb") as f:
        if f.read() != e2e.DATA:
            raise RuntimeError("the received file differs")


def lrzsz_alone(kind):
    """sz on the board's end of a TCP connection (tcp, telnet) or of a socket pair (stdio), or on
    a socket that socat relays to a new pseudo-terminal (pty), rz behind the caller's relay on
    the other end. Seconds from just before sz's start to rz's end."""
    d = tempfile.mkdtemp(prefix="quin-bench-dl-")
    into = os.path.join(d, "in")
    os.mkdir(into)
    relay = None
    try:
        with open(os.path.join(d, e2e.FILE_NAME), "wb") as f:
            f.write(e2e.DATA)
        if kind == "pty":
            # socat between a new pseudo-terminal and a socket that sz gets, as the door runs
            # dsz: sz on a terminal itself discards its last bytes when it ends, and rz then
            # waits 30 s for them. socat opens the terminal before it connects.
            link, path = os.path.join(d, "pty"), os.path.join(d, "sock")
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            listener.listen(1)
            relay = subprocess.Popen(["socat", f"PTY,link={link},raw,echo=0", f"UNIX-CONNECT:{path}"],
                                     stderr=subprocess.DEVNULL)
            listener.settimeout(10)
            server, _ = listener.accept()
            listener.close()
            caller = os.open(link, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(caller)
            close = [caller, server]
        elif kind == "stdio":
            # sz on one end of a socket pair, as a BBS hands a door its caller.
            server, client = socket.socketpair()
            caller = client.fileno()
            close = [server, client]
        else:
            listener = socket.create_server(("127.0.0.1", 0))
            client = socket.create_connection(("127.0.0.1", listener.getsockname()[1]))
            server, _ = listener.accept()
            listener.close()
            caller = client.fileno()
            close = [server, client]
        t0 = time.perf_counter()
        sender = subprocess.Popen(["sz", "-q", e2e.FILE_NAME], cwd=d, stdin=server,
                                  stdout=server, stderr=subprocess.DEVNULL)
        rc, err = e2e.Caller(caller).receive(["-q"], into)
        took = time.perf_counter() - t0
        sender.wait(timeout=60)
        for c in close:
            if isinstance(c, int):
                os.close(c)
            else:
                c.close()
        if rc != 0 or sender.returncode != 0:
            raise RuntimeError(f"lrzsz alone on {kind}: rz {rc}, sender {sender.returncode}: "
                               f"{err.decode(errors='replace')}")
        check_received(into)
        return took
    finally:
        if relay is not None:
            relay.terminate()
            relay.wait(timeout=10)
        shutil.rmtree(d, ignore_errors=True)


def through_door(kind):
    """The door on this kind of line, the caller through the menu to a ZMODEM download; the
    file checked byte for byte and the door's way back to its menu and out. Seconds from just
    before the Enter that begins the transfer to rz's end, and the door's CPU nanoseconds
    meanwhile."""
    case = e2e.Downloads("test_zmodem_on_every_line_kind")
    case.setUp()
    try:
        if e2e.OTHER_DSZ:
            # The driver itself as the board's dsz, as a sysop installs it, not the end-to-end
            # tests' shell wrapper that notes its process id (a shell's start in every run).
            board_dsz = os.path.join(case.board, "dsz")
            os.unlink(board_dsz)
            shutil.copy(e2e.OTHER_DSZ, board_dsz)
        case.door = e2e.Door(kind, case.board)
        caller = case.door.caller
        caller.to_download(1, begin=False)
        pid = case.door.proc.pid
        cpu0 = cpu_ns(pid)
        t0 = time.perf_counter()
        caller.type("\r")  # "Press <ENTER> to begin.": the door starts its driver
        rc, err = caller.receive(["-q"], case.into)
        took = time.perf_counter() - t0
        cpu = cpu_ns(pid) - cpu0
        if rc != 0:
            raise RuntimeError(f"through the door on {kind}: rz {rc}: {err.decode(errors='replace')}")
        check_received(case.into)
        caller.expect("Press (Enter) to continue:")
        caller.type("\r")
        caller.expect("Your choice [*]:>")
        caller.type("9\r")
        if case.door.proc.wait(timeout=15) != 0:
            raise RuntimeError(f"the door on {kind} did not end with errorlevel 0")
        return took, cpu
    finally:
        case.tearDown()


def main():
    driver = e2e.OTHER_DSZ or "the end-to-end tests' stand-in over sz"
    print(f"download: ZMODEM, rz on the caller's side, median of {RUNS}; driver: {driver}")
    failed = False
    for size, size_name in SIZES:
        e2e.DATA = bytes((i * 7 + i // 256) & 0xFF for i in range(size))
        for kind in KINDS:
            alone, door, cpu = [], [], []
            try:
                for _ in range(RUNS):
                    alone.append(lrzsz_alone(kind))
                    t, c = through_door(kind)
                    door.append(t)
                    cpu.append(c)
            except Exception as e:  # a failed transfer: report it, go on with the next kind
                print(f"download: {size_name:6} {kind:6}: FAILED: {e}")
                failed = True
                continue
            a, t = statistics.median(alone), statistics.median(door)
            ratio = t / a
            per_byte = statistics.median(cpu) / size
            base = {"tcp": "sz -> rz alone over TCP", "telnet": "sz -> rz alone over raw TCP",
                    "pty": "sz (socat to a pty) -> rz alone over a pty",
                    "stdio": "sz -> rz alone over a socket pair"}[kind]
            verdict = "met" if ratio <= TARGET else "not met"
            print(f"download: {size_name:6} {kind:6}  {base}: {seconds(a)};  through the door and the driver: "
                  f"{seconds(t)};  ratio {ratio:.2f} (target <= {TARGET}: {verdict});  "
                  f"door CPU {per_byte:.2f} ns a byte")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
