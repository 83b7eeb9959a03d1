"""A caller for the built door on each kind of line, shared by the one-caller tests and the
hang-up benchmark: the door is started on a board made from the samples, the caller reaches the
menu, and the test hangs up or tries a second connection.

Kinds: listen, telnet:listen, tcp (the door calls out), fd (an inherited socket), stdio on a
socket, stdio on pipes, stdio on a pseudo-terminal (as a BBS runs a door), pty (the door makes
the pseudo-terminal), and serial: on a pseudo-terminal (a tty device without modem lines)."""
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

DOOR_SYS = ["COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "TEST CALLER", "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "NG", "25", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]

KINDS = ["listen", "telnet:listen", "tcp", "fd", "stdio-socket", "stdio-pipe", "stdio-pty", "pty",
         "serial-pty"]
# The kinds where a second caller could try to connect.
CONNECTABLE = ["listen", "telnet:listen", "pty"]


def make_board(mkcfg, samples, big_text=False):
    """A board from the samples; with big_text, partition 1 shows a text of 8 MiB instead."""
    d = tempfile.mkdtemp(prefix="quin-line-")
    for name in os.listdir(samples):
        if name.endswith((".ANS", ".ASC")):
            shutil.copy(os.path.join(samples, name), d)
    cfg = os.path.join(samples, "quin.cfg")
    if big_text:
        cfg = os.path.join(d, "quin.cfg")
        with open(cfg, "w") as f:
            f.write("system menname=MENU welname=WELCOME excess_cr=7\n"
                    "partition 1 task=3 title=Big tname=BIG.ASC\npartition 9 task=1 egress=0\n")
        with open(os.path.join(d, "BIG.ASC"), "wb") as f:
            f.write(b"".join(b"line %06d of a text the caller stops reading\r\n" % i for i in range(180000)))
    subprocess.run([mkcfg, cfg, d], check=True)
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in DOOR_SYS).encode())
    return d


def stderr_match(stream, pattern, seconds=EXPECT_SECONDS):
    """The first group of pattern in the first line of the door's standard error that has it."""
    end = time.time() + seconds
    text = ""
    while time.time() < end:
        if not select.select([stream], [], [], end - time.time())[0]:
            break
        line = stream.readline().decode(errors="replace")
        text += line
        m = re.search(pattern, line)
        if m:
            return m.group(1)
        if not line:
            break
    raise AssertionError(f"the door never said {pattern!r}: {text!r}")


def read_until(fd, got, needle, seconds=EXPECT_SECONDS):
    """got and what came on fd after it, read until needle is in it; fails at the deadline or
    when the line closes first."""
    end = time.time() + seconds
    while needle not in got:
        left = end - time.time()
        if left <= 0:
            raise AssertionError(f"{needle!r} never came; got {got[-300:]!r}")
        if not select.select([fd], [], [], left)[0]:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise AssertionError(f"the line closed before {needle!r}; got {got[-300:]!r}")
        got += chunk
    return got


class Caller:
    """The door on a line of the given kind, and its caller's end of the line."""

    def __init__(self, quin, board, kind):
        self.kind = kind
        self.board = board
        self.got = b""
        self.address = None   # (host, port) of a listening door
        self.pty_name = None  # the door's pseudo-terminal
        env = dict(os.environ, DOORKIT_CONSOLE="none")
        env.pop("DOORKIT_COM1", None)
        stdin = stdout = subprocess.DEVNULL
        pass_fds = ()
        self._ours = []  # descriptors the caller holds: closed to hang up
        self._listener = None
        door_end = None
        if kind in ("listen", "telnet:listen"):
            env["DOORKIT_COM1"] = ("telnet:" if kind.startswith("telnet") else "") + "listen:127.0.0.1:0"
        elif kind == "pty":
            env["DOORKIT_COM1"] = "pty"
        elif kind == "tcp":
            self._listener = socket.socket()
            self._listener.bind(("127.0.0.1", 0))
            self._listener.listen(1)
            env["DOORKIT_COM1"] = f"tcp:127.0.0.1:{self._listener.getsockname()[1]}"
        elif kind in ("fd", "stdio-socket"):
            ours, door_end = socket.socketpair()
            self.sock = ours
            if kind == "fd":
                env["DOORKIT_COM1"] = f"fd:{door_end.fileno()}"
                pass_fds = (door_end.fileno(),)
            else:
                stdin = stdout = door_end.fileno()
        elif kind == "stdio-pipe":
            r_door, w_ours = os.pipe()
            r_ours, w_door = os.pipe()
            stdin, stdout = r_door, w_door
            self._pipe = (r_ours, w_ours, r_door, w_door)
        elif kind == "stdio-pty":
            master, slave = pty.openpty()
            self._master = master
            stdin = stdout = slave
            self._slave = slave
        elif kind == "serial-pty":
            master, slave = pty.openpty()
            self._master = master
            env["DOORKIT_COM1"] = "serial:" + os.ttyname(slave)
            self._slave = slave
        self.proc = subprocess.Popen([quin, "DOOR.SYS"], cwd=board, env=env, stdin=stdin, stdout=stdout,
                                     stderr=subprocess.PIPE, pass_fds=pass_fds, bufsize=0)
        if door_end is not None:
            door_end.close()
        if kind == "stdio-pipe":
            os.close(self._pipe[2])
            os.close(self._pipe[3])
            self.rfd, self.wfd = self._pipe[0], self._pipe[1]
        elif kind in ("stdio-pty", "serial-pty"):
            # serial: the slave stays open here until the hang-up, as the door opens it later and
            # a master without any slave open reads as hung up.
            if kind == "stdio-pty":
                os.close(self._slave)
                self._slave = None
            self.rfd = self.wfd = self._master
        elif kind in ("fd", "stdio-socket"):
            self.rfd = self.wfd = self.sock.fileno()
        elif kind == "tcp":
            self._listener.settimeout(EXPECT_SECONDS)
            self.sock, _ = self._listener.accept()
            self._listener.close()
            self.rfd = self.wfd = self.sock.fileno()
        elif kind in ("listen", "telnet:listen"):
            self.address = ("127.0.0.1", int(self._stderr_match(r"port (\d+)")))
            self.sock = socket.create_connection(self.address, timeout=EXPECT_SECONDS)
            self.rfd = self.wfd = self.sock.fileno()
        elif kind == "pty":
            self.pty_name = self._stderr_match(r"pseudo-terminal (\S+)")
            fd = os.open(self.pty_name, os.O_RDWR | os.O_NOCTTY)
            self.rfd = self.wfd = fd

    def _stderr_match(self, pattern):
        return stderr_match(self.proc.stderr, pattern)

    def read_until(self, needle, seconds=EXPECT_SECONDS):
        self.got = read_until(self.rfd, self.got, needle, seconds)

    def send(self, data):
        os.write(self.wfd, data)

    def to_menu(self):
        self.read_until(b"[y/n]:")
        self.send(b"n\r")
        self.read_until(b"continue:")
        self.send(b"\r")
        self.read_until(b":>")

    def hang_up(self):
        """Hangs up and returns the moment (time.monotonic()) it did."""
        t = time.monotonic()
        if self.kind == "stdio-pipe":
            os.close(self.wfd)
            os.close(self.rfd)
        elif hasattr(self, "sock"):
            self.sock.close()
        else:
            os.close(self.rfd)
        if getattr(self, "_slave", None) is not None:
            os.close(self._slave)
            self._slave = None
        return t

    def wait_exit(self, seconds=EXPECT_SECONDS):
        """The door's exit status and the moment it was seen."""
        rc = self.proc.wait(seconds)
        return rc, time.monotonic()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()


def second_caller_gets(caller, seconds=0.5):
    """What a second caller trying the door's line receives: None when it cannot connect at all,
    else the bytes that reached it within the time given."""
    if caller.address is not None:
        try:
            s = socket.create_connection(caller.address, timeout=2)
        except OSError:
            return None
        got = b""
        s.settimeout(0.1)
        end = time.time() + seconds
        while time.time() < end:
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        s.close()
        return got
    try:
        fd = os.open(caller.pty_name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return None
    got = b""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    os.close(fd)
    return got


def choose_download(caller):
    """From sign-on to the transfer driver's start: the menu's download, protocol 1, Enter."""
    caller.to_menu()
    caller.send(b"4\r")
    caller.read_until(b"Enter protocol choice: ")
    caller.send(b"1\r")
    caller.read_until(b"Press <ENTER> to begin.")
    caller.send(b"\r")


def wait_for_pid(path, seconds=EXPECT_SECONDS):
    """The process id a program wrote to path, once it has."""
    end = time.time() + seconds
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.time() > end:
            raise AssertionError(f"{os.path.basename(path)} never came")
        time.sleep(0.02)
    with open(path) as f:
        return int(f.read().split()[0])


def start_transfer(door):
    """choose_download, then wait until the driver (a stand-in that writes dsz.pid) runs; its id."""
    choose_download(door)
    pid = wait_for_pid(os.path.join(door.board, "dsz.pid"))
    time.sleep(0.2)
    return pid


def alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def gone_within(pid, seconds):
    end = time.time() + seconds
    while alive(pid):
        if time.time() > end:
            return False
        time.sleep(0.01)
    return True
