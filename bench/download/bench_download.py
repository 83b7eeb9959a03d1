"""ZMODEM downloads of 30 KB, 1 MiB and 16 MiB through the door and its transfer driver `dsz`
against lrzsz's sz alone on the same kind of line, measured in the same run, alternating,
DOWNLOAD_BENCH_RUNS (default 5) of each: min / median / max, the ratio of the medians (goal: at
most 1.2), the receiver's retries (goal: none) and the file compared byte for byte. Lines: a raw
TCP listen: line, a telnet:listen: line, a pseudo-terminal and stdio (the door's standard input
and output one end of a socket pair, as Linux BBSes run native doors). Receivers: lrzsz's rz,
and rz with its hex headers ended CR LF, byte for byte as Synchronet's receiver (the one its
terminal program uses) ends them, where lrzsz ends them CR 8Ah: a line that loses the byte after
a CR, or a sender that waits for it, shows there. Beside each figure: the door's own CPU time
per relayed byte (from /proc/PID/schedstat before and after the transfer; dsz and sz not
counted).

Both clocks cover the same span: from the moment the board's side is asked to send (bare: just
before sz is started; through the door: just before the caller types the Enter at "Press <ENTER>
to begin.", after which the door reads it, starts `dsz`, and `dsz` starts sz) to the end of
rz on the caller's side. rz is started right after the clock starts, behind the caller's relay
(which speaks telnet on a telnet line, agreeing to binary both ways as terminal programs do).
So each clock includes starting sz (and, through the door, the door's reply to the Enter and its
driver); neither includes setting up the line. Alone, sz runs on the server end of a TCP
connection itself, with TCP_NODELAY as the door's own connections have it (the caller's relay
sets it on its end too, as terminal programs do, so that neither clock waits on a delayed
acknowledgement for the receiver's replies); on a pseudo-terminal
it runs on a socket that socat relays to a terminal (socat makes the terminal and is running
before the clock starts, as the door is; the caller opens the terminal's other end), because sz
right on a terminal discards its last bytes when it ends and rz then waits 30 s. lrzsz has no
telnet of its own, so the telnet line's figure is set against sz alone over raw TCP: the door's
telnet filter (0FFh doubled) counts against the door.

The driver is the built `dsz` (QUIN_DSZ, which run.sh sets to the build folder's), or the
end-to-end tests' stand-in script when QUIN_DSZ is empty. Exits 0 when every transfer was
measured (targets met or not), 1 when a transfer failed.

For 30 KB, where the programs' starts weigh most, a third figure beside the two: sz alone
started through a static C program that forks and execs it and does nothing else
(DOWNLOAD_START_ONE, built as download-start-one), in the same alternation: the bare transfer
with one program start more, as the door's side has (the door starts dsz, which starts sz). Its
gap to the bare figure is the least any driver between the board and sz costs on this machine
at the time; the door's gap is printed beside it."""
import os
import re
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

SIZES = ((30 * 1024, "30 KB"), (1 << 20, "1 MiB"), (16 << 20, "16 MiB"))
RUNS = int(os.environ.get("DOWNLOAD_BENCH_RUNS", "5"))
TARGET = 1.2
START_ONE = os.environ.get("DOWNLOAD_START_ONE", "")
KINDS = ("tcp", "telnet", "pty", "stdio") if shutil.which("socat") else ("tcp", "telnet", "stdio")
RECEIVERS = ("rz", "crlf")  # lrzsz's rz; rz with hex headers ended CR LF
# What rz -v says of a resend or a damaged block.
RETRY = re.compile(rb"Bad CRC|Garbage|TIMEOUT|Retry|Bad escape|too long|[Ee]rror")
IAC_DO_WILL_BINARY = b"\xff\xfd\x00\xff\xfb\x00"


def cpu_ns(pid):
    """The CPU time a process has used, in nanoseconds (its main thread's)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def ms(values):
    v = [x * 1000 for x in values]
    return f"min {min(v):8.1f} / median {statistics.median(v):8.1f} / max {max(v):8.1f} ms"


def check_received(into):
    with open(os.path.join(into, e2e.FILE_NAME), "rb") as f:
        if f.read() != e2e.DATA:
            raise RuntimeError("the received file differs")


class CrLfHeaders:
    """rz's replies with each hex header's CR 8Ah made CR LF, as Synchronet's receiver sends
    them (rz sends nothing but headers and the closing "OO")."""

    def __init__(self):
        self.cr = False

    def __call__(self, data):
        out = data.replace(b"\r\x8a", b"\r\n")
        if self.cr and out[:1] == b"\x8a":
            out = b"\n" + out[1:]
        self.cr = out.endswith(b"\r")
        return out


def receive(caller, into, crlf):
    """rz -v on the caller's line until it ends (e2e.Caller.receive: telnet spoken on a telnet
    line, the door's text after the transfer kept in caller.seen), with crlf its hex headers
    ended CR LF; the file checked. rz's retries."""
    rc, err = caller.receive(["-v"], into, replies=CrLfHeaders() if crlf else None, timeout=120)
    if rc != 0:
        raise RuntimeError(f"rz ended with {rc}: {err[-300:].decode(errors='replace')}")
    check_received(into)
    return len(RETRY.findall(err))


def lrzsz_alone(kind, crlf, start_one=None):
    """sz on the board's end of a TCP connection with TCP_NODELAY (tcp, telnet), of a socket
    pair (stdio), or on a socket that socat relays to a new pseudo-terminal (pty), rz behind the
    caller's relay on the other end; with start_one, sz started through that program. Seconds
    from just before sz's (or start_one's) start to rz's end, retries."""
    d = tempfile.mkdtemp(prefix="quin-bench-dl-")
    into = os.path.join(d, "in")
    os.mkdir(into)
    relay = None
    try:
        with open(os.path.join(d, e2e.FILE_NAME), "wb") as f:
            f.write(e2e.DATA)
        if kind == "pty":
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
            server, client = socket.socketpair()
            caller = client.fileno()
            close = [server, client]
        else:
            listener = socket.create_server(("127.0.0.1", 0))
            client = socket.create_connection(("127.0.0.1", listener.getsockname()[1]))
            server, _ = listener.accept()
            listener.close()
            server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            caller = client.fileno()
            close = [server, client]
        t0 = time.perf_counter()
        sender = subprocess.Popen(([start_one] if start_one else []) + ["sz", "-q", e2e.FILE_NAME], cwd=d, stdin=server,
                                  stdout=server, stderr=subprocess.DEVNULL)
        retries = receive(e2e.Caller(caller), into, crlf)
        took = time.perf_counter() - t0
        sender.wait(timeout=60)
        for c in close:
            if isinstance(c, int):
                os.close(c)
            else:
                c.close()
        if sender.returncode != 0:
            raise RuntimeError(f"lrzsz alone on {kind}: sz ended with {sender.returncode}")
        return took, retries
    finally:
        if relay is not None:
            relay.terminate()
            relay.wait(timeout=10)
        shutil.rmtree(d, ignore_errors=True)


def through_door(kind, crlf):
    """The door on this kind of line, the caller through the menu to a ZMODEM download; the
    file checked byte for byte and the door's way back to its menu and out. Seconds from just
    before the Enter that begins the transfer to rz's end, retries, and the door's CPU
    nanoseconds meanwhile."""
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
        if case.door.peer is not None and kind in ("tcp", "telnet"):
            case.door.peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if kind == "telnet":
            os.write(caller.fd, IAC_DO_WILL_BINARY)  # as terminal programs answer the offers
        caller.to_download(1, begin=False)
        pid = case.door.proc.pid
        cpu0 = cpu_ns(pid)
        t0 = time.perf_counter()
        caller.type("\r")  # "Press <ENTER> to begin.": the door starts its driver
        retries = receive(caller, case.into, crlf)
        took = time.perf_counter() - t0
        cpu = cpu_ns(pid) - cpu0
        caller.expect("Press (Enter) to continue:")
        caller.type("\r")
        caller.expect("Your choice [*]:>")
        caller.type("9\r")
        if case.door.proc.wait(timeout=15) != 0:
            raise RuntimeError(f"the door on {kind} did not end with errorlevel 0")
        return took, retries, cpu
    finally:
        case.tearDown()


def main():
    driver = e2e.OTHER_DSZ or "the end-to-end tests' stand-in over sz"
    print(f"download: ZMODEM, {RUNS} runs each, alternating; driver: {driver}")
    print("  receivers: rz = lrzsz's rz; crlf = rz with its hex headers ended CR LF (Synchronet's receiver's)")
    print("  bare: sz -> rz alone on the same kind of line (TCP with TCP_NODELAY; telnet: raw TCP)")
    failed = False
    for size, size_name in SIZES:
        e2e.DATA = bytes((i * 7 + i // 256) & 0xFF for i in range(size))
        for kind in KINDS:
            for receiver in RECEIVERS:
                crlf = receiver == "crlf"
                alone, door, cpu, retries = [], [], [], 0
                one_more = []  # sz alone through the static starter (30 KB only)
                try:
                    for _ in range(RUNS):
                        t, r = lrzsz_alone(kind, crlf)
                        alone.append(t)
                        retries += r
                        if START_ONE and size == SIZES[0][0]:
                            t, r = lrzsz_alone(kind, crlf, START_ONE)
                            one_more.append(t)
                            retries += r
                        t, r, c = through_door(kind, crlf)
                        door.append(t)
                        retries += r
                        cpu.append(c)
                except Exception as e:  # a failed transfer: report it, go on with the next
                    print(f"download: {size_name:6} {kind:6} {receiver:4}: FAILED: {e}")
                    failed = True
                    continue
                ratio = statistics.median(door) / statistics.median(alone)
                ok = ratio <= TARGET and retries == 0
                print(f"download: {size_name:6} {kind:6} {receiver:4}  bare {ms(alone)};  door {ms(door)};  "
                      f"ratio {ratio:.2f}, retries {retries}, whole ({'met' if ok else 'not met'});  "
                      f"door CPU {statistics.median(cpu) / size:.2f} ns a byte")
                if one_more:
                    gap = (statistics.median(one_more) - statistics.median(alone)) * 1000
                    door_gap = (statistics.median(door) - statistics.median(alone)) * 1000
                    print(f"download: {size_name:6} {kind:6} {receiver:4}  bare + one start {ms(one_more)};  "
                          f"its gap {gap:.2f} ms, the door's {door_gap:.2f} ms")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
