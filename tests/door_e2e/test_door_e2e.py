"""The built door end to end: a local session in a tmux pane, and a remote caller over a
telnet listen: line using the system's telnet client (also in a UTF-8 terminal on a ,utf8
port). Each run goes through the sign-on, the ANSI question and the menu to a partition that
ends the door with its errorlevel, which the test reads back as the exit status. The door also
runs from a PCBOARD.SYS of each layout, locally and with the caller on COM1 (standard input and
output), and the record it writes back is compared with the one it was given."""
import contextlib
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
SAMPLES = os.environ["QUIN_SAMPLES"]
TELNET = os.environ.get("TELNET", "")

with open(os.path.join(SAMPLES, "NEWS.ASC"), "rb") as f:
    NEWS_FIRST_LINE = f.read().split(b"\r\n")[0].decode("cp437").strip()

DOOR_SYS = ["COM0:", "0", "8", "1", "0", "Y", "N", "N", "N", "TEST CALLER", "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]


def make_empty_board():
    d = tempfile.mkdtemp(prefix="quin-e2e-")
    for name in os.listdir(SAMPLES):
        if name.endswith((".ANS", ".ASC")):
            shutil.copy(os.path.join(SAMPLES, name), d)
    subprocess.run([MKCFG, os.path.join(SAMPLES, "quin.cfg"), d], check=True)
    return d


def make_board(port_line):
    d = make_empty_board()
    lines = list(DOOR_SYS)
    lines[0] = port_line
    if port_line != "COM0:":
        lines[1] = "38400"
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    return d


class Pane:
    """A command in its own tmux server and pane, 80 by 25 (in UTF-8 when utf8 is set)."""

    def __init__(self, name, command, cwd, env=None, utf8=False):
        self.socket = f"quin-e2e-{os.getpid()}-{name}"
        self.seen = {}
        full_env = dict(os.environ, **(env or {}))
        if utf8:
            full_env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["tmux", "-L", self.socket, *(["-u"] if utf8 else []), "new-session", "-d", "-x", "80",
                        "-y", "25", "-c", cwd, command], check=True, env=full_env)

    def pipe_to(self, path):
        """From now on every byte the pane's program writes is appended to path."""
        subprocess.run(["tmux", "-L", self.socket, "pipe-pane", "-o", "-t", "0", f"cat >> {path}"], check=True)

    def text(self):
        r = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-J", "-S", "-200"],
                           capture_output=True, text=True)
        return r.stdout

    def wait_for(self, needle, seconds=EXPECT_SECONDS):
        """Waits for an occurrence of needle that an earlier wait_for has not seen yet."""
        seen = self.seen.get(needle, 0)
        end = time.time() + seconds
        while time.time() < end:
            count = self.text().count(needle)
            if count > seen:
                self.seen[needle] = count
                return True
            time.sleep(0.05)
        raise AssertionError(f"{needle!r} did not appear; the pane holds:\n{self.text()}")

    def cursor_line(self):
        row = subprocess.run(["tmux", "-L", self.socket, "display", "-p", "-t", "0", "#{cursor_y}"],
                             capture_output=True, text=True).stdout.strip()
        lines = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-t", "0"],
                               capture_output=True, text=True).stdout.split("\n")
        return lines[int(row)] if row.isdigit() and int(row) < len(lines) else ""

    def prompt(self, needle, seconds=EXPECT_SECONDS):
        """Waits until the line the cursor is on holds needle: the door waits at that prompt."""
        end = time.time() + seconds
        while time.time() < end:
            if needle in self.cursor_line():
                return True
            time.sleep(0.05)
        raise AssertionError(f"no prompt {needle!r}; the pane holds:\n{self.text()}")

    def send(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "0"] + list(keys), check=True)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def wait_for_file(path, seconds=EXPECT_SECONDS):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and open(path).read().strip():
            return open(path).read().strip()
        time.sleep(0.05)
    raise AssertionError(f"{path} was not written")


def read_log(board, name="quin.log"):
    with open(os.path.join(board, name)) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalSession(unittest.TestCase):
    def test_local_session_to_errorlevel_60(self):
        board = make_board("COM0:")
        pane = Pane("local", f"DOORKIT_CONSOLE=tty {QUIN} DOOR.SYS; echo $? > status; sleep 5", board)
        try:
            pane.prompt("Want ANSI? [y/n]:")
            pane.send("y", "Enter")
            pane.prompt("Press (Enter) to continue:")
            pane.send("Enter")
            pane.wait_for("ORVEL-QUINTARA  MENU")
            pane.prompt("Your choice [*]:>")
            pane.send("6", "Enter")
            pane.prompt("Access this? [y/n]:")
            pane.send("y", "Enter")
            self.assertEqual(wait_for_file(os.path.join(board, "status")), "60")
            log = read_log(board)
            self.assertRegex(log, r"node 1 pid \d+: start: drop file .*/DOOR.SYS \(DOOR.SYS\), "
                                  r"caller TEST CALLER, line local, \d+ minutes left")
            self.assertIn("partition 6 chosen: task 5", log)
            self.assertRegex(log, r"end: normal, errorlevel 60, \d+ minutes? used\n$")
        finally:
            pane.close()
            shutil.rmtree(board, ignore_errors=True)


class LogSettings(unittest.TestCase):
    """Where the log goes: quin.log in the start directory, QUIN_LOG's file, nowhere for none;
    a log that cannot be written does not change what the door does."""

    def test_log_places(self):
        board = tempfile.mkdtemp(prefix="quin-e2e-")
        try:
            for env, where in [({}, "quin.log"), ({"QUIN_LOG": "sub.log"}, "sub.log"),
                               ({"QUIN_LOG": "none"}, None),
                               ({"QUIN_LOG": "/nonexistent/dir/q.log"}, None)]:
                for name in ("quin.log", "sub.log"):
                    if os.path.exists(os.path.join(board, name)):
                        os.remove(os.path.join(board, name))
                r = subprocess.run([QUIN, "DOOR.SYS"], cwd=board, env=dict(os.environ, **env),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"Error opening system file -> DOOR.SYS")
                self.assertEqual(sorted(os.listdir(board)), [where] if where else [])
                if where:
                    self.assertIn("opening error 1: Error opening system file "
                                  f"{os.path.realpath(board)}/DOOR.SYS: No such file or directory",
                                  read_log(board, where))
                if env.get("QUIN_LOG", "").startswith("/nonexistent"):
                    # Standard error is not the caller's line here: the sysop is told, once.
                    self.assertEqual(r.stderr.decode().count("quin: log /nonexistent/dir/q.log cannot be "
                                                             "opened (No such file or directory): the log is "
                                                             "off (the directory /nonexistent/dir does not "
                                                             "exist"), 1, r.stderr)
        finally:
            shutil.rmtree(board, ignore_errors=True)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the door as another user")
    def test_door_directory_the_bbs_user_may_not_write(self):
        """A door directory made by root, the door run as the BBS's user: no quin.log, and the
        door says so on standard error (which the BBS logs)."""
        board = tempfile.mkdtemp(prefix="quin-e2e-")
        try:
            os.chmod(board, 0o755)
            def as_bbs_user():
                os.setgid(65534)
                os.setuid(65534)
            r = subprocess.run([QUIN, "DOOR.SYS"], cwd=board, env=dict(os.environ, QUIN_LOG=""),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                               preexec_fn=as_bbs_user)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(os.listdir(board), [])
            said = (f"quin: log {os.path.realpath(board)}/quin.log cannot be opened (Permission denied): "
                    f"the log is off (user 65534 may not write in {os.path.realpath(board)}; give the "
                    "directory to the BBS's user")
            self.assertIn(said, r.stderr.decode())
            # Also when the door cannot start at all (its QUIN_DIR cannot be entered).
            r = subprocess.run([QUIN, "DOOR.SYS"], cwd=board, env=dict(os.environ, QUIN_LOG="",
                                                                        QUIN_DIR="/nonexistent"),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                               preexec_fn=as_bbs_user)
            self.assertEqual(r.returncode, 1)
            self.assertIn("quin: Cannot enter the door's directory QUIN_DIR=/nonexistent", r.stderr.decode())
            self.assertIn(said, r.stderr.decode())
        finally:
            shutil.rmtree(board, ignore_errors=True)


@contextlib.contextmanager
def telnet_session(name, line_options="", utf8=False):
    """The door on a telnet:listen: line (line_options after the address, ",utf8" say) with the
    system's telnet client calling it from a tmux pane; yields the door, the pane, the board and
    the port. No probe connection: the door would take it for the caller, so the client retries
    until the door listens."""
    board = make_board("COM1:")
    port = free_port()
    env = dict(os.environ, DOORKIT_COM1=f"telnet:listen:127.0.0.1:{port}{line_options}",
               DOORKIT_CONSOLE="none")
    door = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    client = None
    try:
        client = Pane(name, f"for i in $(seq 100); do {TELNET} 127.0.0.1 {port} && break;"
                      f" sleep 0.1; done; sleep 5", board, utf8=utf8)
        yield door, client, board, port
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        door.stdout.close()
        door.stderr.close()
        if client:
            client.close()
        shutil.rmtree(board, ignore_errors=True)


@unittest.skipUnless(TELNET, "no telnet client")
class TelnetCaller(unittest.TestCase):
    def test_telnet_caller_to_errorlevel_70(self):
        with telnet_session("telnet") as (door, client, board, port):
            client.prompt("Want ANSI? [y/n]:")
            client.send("n", "Enter")
            client.prompt("Press (Enter) to continue:")
            client.send("Enter")
            client.wait_for("ORVEL-QUINTARA MENU")
            client.prompt("[*]:>")
            client.send("1", "Enter")
            client.prompt("More:")
            client.send("n", "Enter")
            client.prompt("Press (Enter) to continue:")
            client.send("Enter")
            client.prompt("[*]:>")
            client.send("7", "Enter")
            client.wait_for("GOODBYE NOTE")
            client.send("Enter")
            self.assertEqual(door.wait(timeout=EXPECT_SECONDS), 70)
            client.wait_for("Goodbye!")
            log = read_log(board)
            self.assertIn(f"COM1 line: telnet:listen:127.0.0.1:{port}", log)
            self.assertIn("line COM1, UART 3F8h IRQ 4", log)
            self.assertIn("errorlevel 70", log)


def put(record, offset, data):
    record[offset:offset + len(data)] = data


def word(value):
    return struct.pack("<h", value)


def mbf(value):
    """A positive whole number of seconds as a Microsoft Binary Format single."""
    exponent = value.bit_length()
    mantissa = value << (24 - exponent)
    return bytes([mantissa & 0xFF, (mantissa >> 8) & 0xFF, (mantissa >> 16) & 0x7F, exponent + 128])


def pcboard_sys(layout, local):
    """A PCBOARD.SYS as a BBS writes it: 160 bytes of the standard or the PCBoard 12 layout, for a
    caller with 5 minutes of credit who has 50 minutes but a fixed event in 20 (standard), or 60
    minutes from now (PCBoard 12)."""
    r = bytearray(b" " * 160)
    for offset, flag in ((0, b"-1"), (2, b" 0"), (4, b" 0"), (6, b" 0")):
        put(r, offset, flag)
    now = time.localtime()
    hhmm = f"{now.tm_hour:02d}:{now.tm_min:02d}".encode()
    if layout == "standard":
        put(r, 9, b" 0"), put(r, 11, b"Y"), put(r, 13, b"38400")
        put(r, 18, b"Local" if local else b"38400"), put(r, 23, word(7))
        put(r, 25, b"TEST"), put(r, 40, b"PW"), put(r, 52, word(now.tm_hour * 60 + now.tm_min))
        put(r, 54, word(-10)), put(r, 56, hhmm), put(r, 61, word(60)), put(r, 78, word(5))
        put(r, 84, b"TEST CALLER"), put(r, 109, word(50)), put(r, 111, bytes([3]))
        event = (now.tm_hour * 60 + now.tm_min + 20) % 1440
        put(r, 112, f"{event // 60:02d}:{event % 60:02d}".encode()), put(r, 117, b"-1"), put(r, 119, b" 0")
        put(r, 125, b"0" if local else b"1"), put(r, 128, b"\x01")
    else:
        put(r, 10, b"L" if local else b"3840"), put(r, 14, b"TEST CALLER"), put(r, 41, b"TEST")
        put(r, 56, b"Y"), put(r, 58, b"PW"), put(r, 70, word(7))
        put(r, 72, mbf((now.tm_hour * 60 + now.tm_min) * 60 or 1)), put(r, 76, mbf(3600))
        put(r, 84, hhmm), put(r, 119, word(5)), put(r, 125, b" 0")
    put(r, 129, b"BBS" * 10 + b"!")
    return bytes(r)


class StdioCaller:
    """The door with its caller on standard input and output, as a BBS on Linux runs it."""

    def __init__(self, argv, cwd):
        env = dict(os.environ, DOORKIT_CONSOLE="none")
        self.door = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.received = b""
        self.seen = {}

    def wait_for(self, needle, seconds=EXPECT_SECONDS):
        needle = needle.encode()
        seen = self.seen.get(needle, 0)
        end = time.time() + seconds
        while time.time() < end:
            count = self.received.count(needle)
            if count > seen:
                self.seen[needle] = count
                return
            ready, _, _ = select.select([self.door.stdout], [], [], 0.05)
            if ready:
                chunk = os.read(self.door.stdout.fileno(), 4096)
                if not chunk:
                    break
                self.received += chunk
        raise AssertionError(f"{needle!r} did not arrive; the caller got:\n{self.received!r}")

    def send(self, text):
        self.door.stdin.write(text.encode())
        self.door.stdin.flush()

    def close(self):
        if self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        for f in (self.door.stdin, self.door.stdout, self.door.stderr):
            f.close()


class PcboardSysSessions(unittest.TestCase):
    """A whole session from PCBOARD.SYS to errorlevel 60, and the record the door leaves."""

    def check_written_back(self, layout, given, after, minutes_left):
        self.assertEqual(len(after), 160)
        changed = {78: 5} if layout == "standard" else {119: 5}
        if layout == "standard":
            changed[109] = struct.unpack_from("<h", after, 109)[0]
            # A minute may turn while the session runs.
            self.assertIn(changed[109], (minutes_left, minutes_left - 1))
        want = bytearray(given)
        for offset, value in changed.items():
            put(want, offset, word(value))
        self.assertEqual(after.hex(), bytes(want).hex())

    def run_local(self, layout):
        board = make_empty_board()
        given = pcboard_sys(layout, local=True)
        with open(os.path.join(board, "PCBOARD.SYS"), "wb") as f:
            f.write(given)
        pane = Pane(f"pcb-{layout}", f"DOORKIT_CONSOLE=tty {QUIN} pcboard.sys; echo $? > status; sleep 5", board)
        try:
            pane.prompt("Want ANSI? [y/n]:")
            # The status rows of a PCBOARD.SYS session without the users file: the caller and
            # the connection on row 24, no security level on row 25.
            rows = subprocess.run(["tmux", "-L", pane.socket, "capture-pane", "-p", "-t", "0"],
                                  capture_output=True, text=True).stdout.split("\n")[23:25]
            self.assertIn("TEST CALLER", rows[0])
            self.assertIn("(L", rows[0])
            self.assertIn("ALT-H=Help", rows[1])
            self.assertTrue(rows[1].rstrip().endswith("Orvel-Quintara"), rows[1])
            self.assertNotIn("Sec=", rows[1])
            pane.send("y", "Enter")
            pane.prompt("Press (Enter) to continue:")
            pane.send("Enter")
            pane.prompt("Your choice [*]:>")
            pane.send("6", "Enter")
            pane.prompt("Access this? [y/n]:")
            pane.send("y", "Enter")
            self.assertEqual(wait_for_file(os.path.join(board, "status")), "60")
            with open(os.path.join(board, "PCBOARD.SYS"), "rb") as f:
                self.check_written_back(layout, given, f.read(), 20)
        finally:
            pane.close()
            shutil.rmtree(board, ignore_errors=True)

    def run_com1(self, layout):
        board = make_empty_board()
        given = pcboard_sys(layout, local=False)
        with open(os.path.join(board, "PCBOARD.SYS"), "wb") as f:
            f.write(given)
        caller = StdioCaller([QUIN, "PCBOARD.SYS"], board)
        try:
            caller.wait_for("Want ANSI? [y/n]:")
            caller.send("n\r")
            caller.wait_for("Press (Enter) to continue:")
            caller.send("\r")
            caller.wait_for("[*]:>")
            caller.send("6\r")
            caller.wait_for("Access this? [y/n]:")
            caller.send("y\r")
            self.assertEqual(caller.door.wait(timeout=EXPECT_SECONDS), 60)
            with open(os.path.join(board, "PCBOARD.SYS"), "rb") as f:
                self.check_written_back(layout, given, f.read(), 20)
        finally:
            caller.close()
            shutil.rmtree(board, ignore_errors=True)

    def test_standard_local(self):
        self.run_local("standard")

    def test_standard_on_com1(self):
        self.run_com1("standard")

    def test_pcb12_local(self):
        self.run_local("pcb12")

    def test_pcb12_on_com1(self):
        self.run_com1("pcb12")



@unittest.skipUnless(TELNET, "no telnet client")
class TelnetCallerUtf8(unittest.TestCase):
    """A caller whose terminal speaks UTF-8, on a port set to ,utf8: the menu's box lines arrive
    as the glyphs, read back from the bytes the telnet program wrote through a terminal emulator
    (pyte) and from tmux's own screen; a partition's text after its clear screen starts at the
    top."""

    def test_menu_box_in_utf8(self):
        import pyte
        with telnet_session("utf8", ",utf8", utf8=True) as (door, client, board, _):
            raw = os.path.join(board, "telnet.out")
            client.pipe_to(raw)
            client.prompt("Want ANSI? [y/n]:")
            client.send("y", "Enter")
            client.prompt("Press (Enter) to continue:")
            client.send("Enter")
            client.wait_for("ORVEL-QUINTARA  MENU")
            client.prompt("Your choice [*]:>")
            # What the telnet program wrote, as a terminal shows it.
            screen = pyte.Screen(80, 25)
            stream = pyte.ByteStream(screen)
            with open(raw, "rb") as f:
                stream.feed(f.read())
            rows = screen.display
            top = next(i for i, r in enumerate(rows) if "╔" in r)
            self.assertEqual(rows[top].strip(), "╔" + "═" * 50 + "╗", rows)
            self.assertEqual(rows[top + 1].strip(), "║               ORVEL-QUINTARA  MENU               ║")
            self.assertEqual(rows[top + 2].strip(), "╚" + "═" * 50 + "╝")
            self.assertIn("╔" + "═" * 50 + "╗", client.text())
            # A partition's text after a clear screen starts at the top of the caller's screen:
            # the clear screen homes the cursor.
            client.send("1", "Enter")
            client.prompt("More:")
            screen.reset()
            with open(raw, "rb") as f:
                stream.feed(f.read())
            self.assertEqual(screen.display[1].strip(), NEWS_FIRST_LINE, screen.display)
            client.send("n", "Enter")
            client.prompt("Press (Enter) to continue:")
            client.send("Enter")
            client.prompt("Your choice [*]:>")
            client.send("7", "Enter")
            client.wait_for("GOODBYE NOTE")
            client.send("Enter")
            self.assertEqual(door.wait(timeout=EXPECT_SECONDS), 70)


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
