"""The attachable console end to end: the built door on a telnet listen: line with a scripted
caller and DOORKIT_CONSOLE=socket, and quin-console in pseudo-terminals read back through pyte.
Attaching, watching, the keys reaching the door, taking the keys over, detaching and attaching
again, a resize, a peer of another user refused, and the socket gone however the door ends."""
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import warnings
import fcntl
import termios

import pyte

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0


def read_line(stream, seconds=EXPECT_SECONDS):
    """The next line of a program's output that nothing has read from yet, or "" when none
    came within the time given."""
    if not select.select([stream], [], [], seconds)[0]:
        return ""
    return stream.readline().decode(errors="replace")

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
CONSOLE = os.environ["QUIN_CONSOLE"]
SAMPLES = os.environ["QUIN_SAMPLES"]
PTY_FIXTURE = os.environ["PTY_FIXTURE"]

DOOR_SYS = ["COM1:", "38400", "8", "1", "0", "Y", "N", "N", "N", "TEST CALLER", "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]


def make_board(port_line="COM1:"):
    d = tempfile.mkdtemp(prefix="quin-console-e2e-")
    for name in os.listdir(SAMPLES):
        if name.endswith((".ANS", ".ASC")):
            shutil.copy(os.path.join(SAMPLES, name), d)
    subprocess.run([MKCFG, os.path.join(SAMPLES, "quin.cfg"), d], check=True)
    lines = list(DOOR_SYS)
    if port_line != "COM1:":
        lines[0:2] = [port_line, "0"]
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    os.mkdir(os.path.join(d, "run"), 0o700)  # the test's own XDG_RUNTIME_DIR
    return d


def wait_until(predicate, seconds=EXPECT_SECONDS, what="condition"):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Door:
    """The built door with a caller on a telnet listen: line."""

    def __init__(self, board, console="socket"):
        self.board = board
        # TMPDIR too: quin-console also looks in $TMPDIR/quin-UID/, where other doors may run.
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(board, "run"), TMPDIR=board,
                        DOORKIT_COM1="telnet:listen:127.0.0.1:0", DOORKIT_CONSOLE=console)
        self.proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        line = read_line(self.proc.stderr)
        assert "listening on 127.0.0.1 port" in line, line
        self.port = int(line.split()[-1])
        self.caller = None

    def sockets(self):
        d = os.path.join(self.board, "run", "quin")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def call(self):
        self.caller = telnetlib.Telnet("127.0.0.1", self.port, timeout=EXPECT_SECONDS)
        self.expect(b"Want ANSI? [y/n]:")

    def expect(self, needle, seconds=EXPECT_SECONDS):
        got = self.caller.read_until(needle, timeout=seconds)
        assert needle in got, f"the caller did not see {needle!r}; got {got[-300:]!r}"

    def wait(self, seconds=EXPECT_SECONDS):
        try:
            return self.proc.wait(seconds)
        finally:
            self.proc.stderr.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stderr.closed:
            self.proc.stderr.close()


class Console:
    """quin-console on a pseudo-terminal of 26 rows: the door's 25 and the console's own line."""

    def __init__(self, env, *args, rows=26, cols=80, argv=None, cwd=None):
        self.master, slave = os.openpty()
        self.set_size(rows, cols)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = b""
        self.proc = subprocess.Popen(argv or [CONSOLE, *args], stdin=slave, stdout=slave,
                                     stderr=slave, env=env, cwd=cwd, start_new_session=True)
        os.close(slave)

    def set_size(self, rows, cols):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def resize(self, rows, cols):
        self.set_size(rows, cols)
        self.screen.resize(rows, cols)
        self.proc.send_signal(signal.SIGWINCH)

    def pump(self):
        while select.select([self.master], [], [], 0.02)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.output += data
            self.stream.feed(data)

    def row(self, r):
        return "".join(self.screen.buffer[r][c].data for c in range(self.screen.columns))

    def page(self):
        return [self.row(r)[:80] for r in range(25)]

    def shows(self, needle, rows=range(25)):
        self.pump()
        return any(needle in self.row(r) for r in rows)

    def wait_for(self, needle, rows=range(25), seconds=EXPECT_SECONDS):
        try:
            wait_until(lambda: self.shows(needle, rows), seconds, repr(needle))
        except AssertionError:
            raise AssertionError(f"{needle!r} not on the console; it shows:\n" +
                                 "\n".join(self.row(r) for r in range(self.screen.lines)))

    def status(self):
        self.pump()
        return self.row(25)

    def send(self, data):
        os.write(self.master, data)

    def finish(self, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while self.proc.poll() is None and time.time() < end:
            self.pump()
        self.pump()
        return self.proc.wait(1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


class AttachedConsole(unittest.TestCase):
    def setUp(self):
        self.board = make_board()
        self.door = Door(self.board)
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.close()
        self.door.kill()
        shutil.rmtree(self.board, ignore_errors=True)

    def console(self, *args, **kw):
        c = Console(self.door.env, *args, **kw)
        self.consoles.append(c)
        return c

    def test_watch_keys_take_detach_and_attach_again(self):
        self.door.call()
        listing = subprocess.run([CONSOLE, "--list"], env=self.door.env, capture_output=True,
                                 text=True, timeout=10).stdout
        self.assertRegex(listing, r"\n1 +COM1 +TEST CALLER +60 ")

        a = self.console("--node", "1")
        a.wait_for("Want ANSI? [y/n]:")
        self.assertIn("keys: this console", a.status())
        self.assertIn("Ctrl-] detaches", a.status())
        # Fitted to the 80 columns: the minutes left whole, the role said once.
        self.assertIn("60 min left", a.status())
        self.assertNotIn("holds the keys", a.status())

        # The sysop's keys reach the door as the caller's answers do.
        a.send(b"y\r")
        self.door.expect(b"Press (Enter) to continue:")
        a.wait_for("Press (Enter) to continue:")

        # A second console watches the same page and cannot type until it takes the keys.
        b = self.console()
        b.wait_for("Press (Enter) to continue:")
        wait_until(lambda: a.page() == b.page(), what="the same page on both consoles")
        self.assertIn("watching", b.status())
        b.send(b"x")
        wait_until(lambda: "only watches" in b.status(), what="the watcher's reminder")
        self.assertIn("60 min left", b.status())
        b.send(b"\x14")  # Ctrl-T
        wait_until(lambda: "keys: this console" in b.status(), what="the keys taken")
        wait_until(lambda: "took the keys" in a.status(), what="the first console told")
        b.send(b"\r")
        self.door.expect(b"Your choice")
        b.wait_for("Your choice")
        a.wait_for("Your choice")

        # Detach, and attach again: the page is drawn whole at once.
        a.send(b"\x1d")  # Ctrl-]
        self.assertEqual(a.finish(), 0)
        self.assertIn(b"detached from node 1", a.output)
        # The alternate screen is left once, before the message: leaving it again would put
        # the cursor back above the message and the shell's prompt over it.
        self.assertEqual(a.output.count(b"\x1b[?1049l"), 1)
        self.assertGreater(a.output.rindex(b"detached from node 1"), a.output.rindex(b"\x1b[?1049l"))
        a2 = self.console("--node", "1")
        a2.wait_for("Your choice")
        wait_until(lambda: a2.page() == b.page(), what="the page redrawn on attach")
        self.assertIn("watching", a2.status())

        # A resize redraws, and the console's line stays below the page.
        a2.screen.reset()
        a2.resize(30, 100)
        a2.wait_for("Your choice")
        wait_until(lambda: "Ctrl-] detaches" in a2.status(), what="the console's line after a resize")
        wait_until(lambda: a2.page() == b.page(), what="the page after a resize")

        # Ctrl-C from the holder is Ctrl-Break: the session ends, the consoles are told.
        b.send(b"\x03")
        self.assertEqual(self.door.wait(), 1)
        self.assertEqual(b.finish(), 0)
        self.assertIn(b"ended", b.output)
        self.assertEqual(self.door.sockets(), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to act as another user")
    def test_a_peer_of_another_user_is_refused(self):
        self.door.kill()
        # A socket the sysop named, in a directory others can enter, opened to all by hand: only
        # the credential check is left to keep the stranger out.
        open_dir = os.path.join(self.board, "open")
        os.mkdir(open_dir, 0o755)
        os.chmod(self.board, 0o755)
        path = os.path.join(open_dir, "door.sock")
        self.door = Door(self.board, console=f"socket:{path}")
        wait_until(lambda: os.path.exists(path), what="the socket")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        os.chmod(path, 0o666)
        probe = ("import socket,sys\n"
                 "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.settimeout(5)\n"
                 "d=b''\n"
                 "while True:\n"
                 "    b=s.recv(4096)\n"
                 "    if not b: break\n"
                 "    d+=b\n"
                 "print(d[3:].decode(errors='replace'))\n")
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "/usr/bin/python3", "-c", probe, path], capture_output=True, text=True,
                           timeout=15)
        self.assertIn("refused", r.stdout, r.stderr)
        # The door's own user still gets in.
        self.door.call()
        c = self.console(path)
        c.wait_for("Want ANSI? [y/n]:")


class SysopKeysFromAnAttachedConsole(unittest.TestCase):
    """The status rows and the sysop's keys through an attached console. Skipped in a build
    whose kit has no status line yet (its rows 24 and 25 stay blank)."""

    def setUp(self):
        self.board = make_board()
        self.door = Door(self.board)
        self.console = None

    def tearDown(self):
        if self.console:
            self.console.close()
        self.door.kill()
        shutil.rmtree(self.board, ignore_errors=True)

    def test_status_rows_alt_h_chat_both_ways_f5_shell_and_f8(self):
        self.door.call()
        c = self.console = Console(self.door.env)
        c.wait_for("Want ANSI? [y/n]:")
        try:
            c.wait_for("ALT-H=Help", rows=[24], seconds=2)
        except AssertionError:
            self.skipTest("this build's kit has no status line")
        self.assertIn("Orvel-Quintara", c.row(24))
        self.assertIn("(38400) SYSOP - TOWN", c.row(23))  # the status rows name the caller

        c.send(b"\x1bh")  # Alt-H: the key help replaces the caller's row
        c.wait_for("Alt ->  N=Next X=DOS H=Com port status", rows=[23])
        self.assertIn("F10=Chat", c.row(24))

        c.send(b"\x1b[15~")  # F5: the sysop's shell, on a pseudo-terminal this console shows
        # The console turns auto-wrap back on for the program's terminal: the shell is there.
        wait_until(lambda: c.pump() or b"\x1b[?7h" in c.output, what="the shell's terminal")
        c.send(b"echo SHELL-$((6*7)); exit\r")
        wait_until(lambda: c.pump() or b"SHELL-42" in c.output, what="the shell's output")
        c.wait_for("ALT-H=Help", rows=[24])  # the page is back

        c.send(b"\x1b[21~")  # F10: chat, both ways
        self.door.expect(b"Sysop chat active.")
        c.wait_for("Press (ESC) to end chat mode.")
        self.door.caller.write(b"hello sysop\r")
        c.wait_for("hello sysop")
        c.send(b"hi caller\r")
        self.door.expect(b"hi caller")
        c.send(b"\x1b")  # Esc alone ends the chat
        self.door.expect(b"Sysop chat ended.")

        c.send(b"\x1b[19~")  # F8: back to the board
        self.door.expect(b"Sysop has requested your return to the board...")
        self.assertEqual(self.door.wait(), 1)
        self.assertEqual(c.finish(), 0)
        self.assertEqual(self.door.sockets(), [])


class BesideTheSysopTty(unittest.TestCase):
    def test_local_sysop_and_an_attached_console_share_the_door(self):
        board = make_board("COM0:")
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(board, "run"), TMPDIR=board,
                   DOORKIT_CONSOLE="tty,socket")
        local = Console(env, argv=[QUIN, "DOOR.SYS"], cwd=board, rows=25)
        c = None
        try:
            local.wait_for("Want ANSI? [y/n]:")
            run = os.path.join(board, "run", "quin")
            self.assertEqual(os.listdir(run), [f"node1-com0-{local.proc.pid}.sock"])
            c = Console(env)
            c.wait_for("Want ANSI? [y/n]:")
            c.send(b"y\r")  # the attached console's keys
            local.wait_for("Press (Enter) to continue:")
            c.wait_for("Press (Enter) to continue:")
            local.send(b"\r")  # and the local terminal's
            c.wait_for("Your choice")
            local.wait_for("Your choice")
            self.assertEqual(c.page(), local.page())
            c.send(b"\x03")  # Ctrl-Break ends the session
            self.assertEqual(local.finish(), 1)
            self.assertEqual(os.listdir(run), [])
        finally:
            if c:
                c.close()
            local.close()
            shutil.rmtree(board, ignore_errors=True)


class ProgramOnThePseudoTerminal(unittest.TestCase):
    """The console's side of the pseudo-terminal mode, against a stand-in door that runs a shell
    there: the shell's output shown raw, the sysop's typing reaching it, the page back after."""

    def test_shell_shown_typed_to_and_page_back(self):
        d = tempfile.mkdtemp(prefix="quin-console-pty-")
        path = os.path.join(d, "door.sock")
        door = subprocess.Popen([PTY_FIXTURE, path, "/bin/sh", "-c",
                                 "echo SHELL-HERE; stty size; read x; echo got $x; exit 4"],
                                stdout=subprocess.PIPE, text=True)
        c = None
        try:
            wait_until(lambda: os.path.exists(path), what="the socket")
            c = Console(dict(os.environ), path, rows=30, cols=90)
            c.wait_for("SHELL-HERE", rows=range(30))
            c.wait_for("30 90", rows=range(30))  # the console's terminal size
            c.send(b"abc\r")
            # The shell ends at once and the page replaces it: look in what the console wrote.
            wait_until(lambda: c.pump() or b"got abc" in c.output, what="the shell's answer")
            c.wait_for("BACK FROM THE SHELL")
            self.assertFalse(c.shows("SHELL-HERE", rows=range(30)))
            self.assertTrue(select.select([door.stdout], [], [], EXPECT_SECONDS)[0], "no result line")
            self.assertEqual(door.stdout.readline().strip(), "result 4")
            c.send(b"\x1d")
            self.assertEqual(c.finish(), 0)
            self.assertEqual(door.wait(EXPECT_SECONDS), 0)
        finally:
            if c:
                c.close()
            door.kill()
            door.wait()
            door.stdout.close()
            shutil.rmtree(d, ignore_errors=True)


class SocketRemoved(unittest.TestCase):
    def setUp(self):
        self.board = make_board()

    def tearDown(self):
        shutil.rmtree(self.board, ignore_errors=True)

    def test_gone_after_hang_up_sigterm_a_crash_and_sigkill_then_restart(self):
        door = Door(self.board)
        try:
            door.call()
            wait_until(lambda: door.sockets() == [f"node1-com1-{door.proc.pid}.sock"],
                       what="the socket named by node, port and process")
            door.caller.close()  # hang-up
            door.wait()
            self.assertEqual(door.sockets(), [])
        finally:
            door.kill()

        for sig in (signal.SIGTERM, signal.SIGSEGV):  # handed to the door; a crash
            door = Door(self.board)
            try:
                door.call()
                wait_until(lambda: len(door.sockets()) == 1, what="the socket")
                door.proc.send_signal(sig)
                door.wait()
                self.assertEqual(door.sockets(), [], sig)
            finally:
                door.kill()

        door = Door(self.board)
        try:
            door.call()
            wait_until(lambda: len(door.sockets()) == 1, what="the socket")
            door.proc.kill()
            door.wait()
            stale = door.sockets()
            self.assertEqual(len(stale), 1)  # nothing runs when SIGKILL lands
            listing = subprocess.run([CONSOLE, "--list"], env=door.env, capture_output=True,
                                     text=True, timeout=10).stdout
            self.assertNotIn("TEST CALLER", listing)
        finally:
            door.kill()
        door = Door(self.board)
        try:
            wait_until(lambda: stale[0] not in door.sockets() and len(door.sockets()) == 1,
                       what="the stale socket replaced by the next door's")
        finally:
            door.kill()


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
