"""What the door's benchmarks share: a scratch board (a configuration written by quin-mkcfg from a
few description lines and a DOOR.SYS for a caller on COM1), the large ANSI file a non-stop display
shows, a free TCP port, a connection that waits for the door to listen, a read until a text came,
doors signed on and waiting at the menu, and the way every figure is printed (min / median / max,
a goal met or not met), and the same idle door built on the peer kit when a sysop built one by hand
(QUIN_PEER_DOOR)."""
import contextlib
import os
import random
import shutil
import statistics
import socket
import subprocess
import tempfile
import time


def ansi_file(path, size):
    """size bytes of coloured lines, the same every time."""
    rnd = random.Random(7)
    words = ["door", "menu", "caller", "board", "modem", "night", "ansi", "colour"]
    out = bytearray()
    while len(out) < size:
        line = f"\x1b[1;3{rnd.randrange(8)}m" + " ".join(rnd.choice(words) for _ in range(9))
        out += line[:78].encode() + b"\x1b[0m\r\n"
    with open(path, "wb") as f:
        f.write(out[:size])


def make_board(mkcfg, description, caller="BENCH CALLER", port_line="COM1:", prefix="quin-bench-"):
    """A scratch directory with the configuration of `description` (quin-mkcfg lines) and a
    31-line DOOR.SYS for `caller`; the caller removes it."""
    d = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(d, "quin.cfg"), "w") as f:
        f.write(description)
    subprocess.run([mkcfg, os.path.join(d, "quin.cfg"), d], check=True)
    lines = [port_line, "38400", "8", "1", "38400", "Y", "N", "N", "N", caller, "X", "1", "2",
             "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1", "12-31-99", "1",
             "Z", "0", "0", "0", "1000"]
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    return d


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, seconds=10):
    """A connection to the door's listen: line, tried again until it listens."""
    end = time.time() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.02)


def until(sock, needle, seconds=30):
    """Reads sock until needle came (keeping only a tail of what came before); the bytes."""
    got = b""
    end = time.time() + seconds
    sock.settimeout(0.5)
    while needle not in got:
        if time.time() > end:
            raise RuntimeError(f"{needle!r} did not come")
        try:
            chunk = sock.recv(1 << 16)
        except socket.timeout:
            continue
        if not chunk:
            raise RuntimeError("door went away")
        got += chunk
        got = got[-4096:] if len(got) > 65536 else got
    return got


def spread(values, digits=2):
    """min / median / max of a list of figures."""
    return (f"min {min(values):.{digits}f} / median {statistics.median(values):.{digits}f} / "
            f"max {max(values):.{digits}f}")


def verdict(ok):
    """How every benchmark says whether a goal was met; scripts/bench looks for "not met"."""
    return "met" if ok else "not met"


@contextlib.contextmanager
def idle_at_prompt(argv, d, env, count, reach):
    """count processes of argv in the board d, each with a caller on a socket pair on its standard
    input and output, brought by reach(caller) to where it waits; the processes, ended (and d
    removed) when the block ends."""
    doors, callers = [], []
    try:
        for _ in range(count):
            caller, door_end = socket.socketpair()
            doors.append(subprocess.Popen(argv, cwd=d, env=env, stdin=door_end, stdout=door_end,
                                          stderr=subprocess.DEVNULL))
            door_end.close()
            callers.append(caller)
        for caller in callers:
            reach(caller)
        time.sleep(2)
        yield doors
    finally:
        for p in doors:
            p.kill()
            p.wait()
        for c in callers:
            c.close()
        shutil.rmtree(d, ignore_errors=True)


def doors_at_menu(quin, mkcfg, count):
    """count doors, each with a caller on a socket pair on its standard input and output who
    signed on (no ANSI) and reached the menu; the door processes, ended when the block ends."""
    def sign_on(caller):
        until(caller, b"Want ANSI? [y/n]:")
        caller.sendall(b"n\r")
        until(caller, b"Press (Enter) to continue:")
        caller.sendall(b"\r")
        until(caller, b"[*]:>")
    d = make_board(mkcfg, "partition 9 task=1 egress=0\n", caller="IDLE CALLER", prefix="quin-idle-")
    env = dict(os.environ, DOORKIT_CONSOLE="none", QUIN_LOG="none")
    return idle_at_prompt([quin, "DOOR.SYS"], d, env, count, sign_on)


# The peer: the same door (show a file, then wait at a prompt) built by hand on the peer door kit,
# outside this tree, and named by QUIN_PEER_DOOR. It is run as `PEER DOOR.SYS` in a directory that
# holds NEWS.ASC and a DOOR.SYS whose first line, COM0:STDIO, is the kit's way of naming a caller on
# standard input and output; it shows NEWS.ASC, writes PEER_PROMPT and waits for a line.
PEER_PROMPT = b"[*]:>"


def peer_door():
    """The peer door's executable, or None when none was named."""
    exe = os.environ.get("QUIN_PEER_DOOR", "")
    return os.path.abspath(exe) if exe and os.access(exe, os.X_OK) else None


def make_peer_board():
    d = tempfile.mkdtemp(prefix="quin-peer-")
    lines = ["COM0:STDIO", "38400", "8", "1", "38400", "Y", "N", "N", "N", "IDLE CALLER", "X", "1",
             "2", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1", "12-31-99",
             "1", "Z", "0", "0", "0", "1000"]
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    with open(os.path.join(d, "NEWS.ASC"), "wb") as f:
        f.write(b"No news today.\r\n")
    return d


def peers_at_prompt(exe, count):
    """count peer doors, each with a caller on a socket pair who saw the file and the prompt."""
    return idle_at_prompt([exe, "DOOR.SYS"], make_peer_board(), None, count,
                          lambda caller: until(caller, PEER_PROMPT))
