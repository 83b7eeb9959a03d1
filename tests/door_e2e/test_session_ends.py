"""Every way out of a session, from the states that used to hold a node, with the built door: the
sysop's console a terminal (the door's standard input and output on a pseudo-terminal, keys as a
terminal sends them) or an attached console (the console socket's protocol spoken here), the
caller on a listen:, telnet:listen: or pty line.

- A chat (F10) ends at the caller's hang-up, SIGTERM and SIGHUP; F8 in a chat waits for the
  sysop's Esc; an attached console that holds the keys and detaches ends the chat.
- A caller who stopped reading in the middle of a long text: F8 ends the session at once, on
  either console; the time limit ends it within a second of its minute.
- A program on the caller's line (the transfer driver): F8 and Ctrl-Break end it, then the
  session with their reasons.
- SIGTERM and SIGHUP at an idle prompt end the door at once (the figures: bench/ends).

Every wait has its own deadline of a few seconds, so a door that does not end fails fast."""
import fcntl
import os
import pty
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callers  # noqa: E402

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
SAMPLES = os.environ["QUIN_SAMPLES"]

F8, F10, ESC, CTRL_C = b"\x1b[19~", b"\x1b[21~", b"\x1b", b"\x03"
KEY_F8, KEY_F10, KEY_CTRL_C = 0x4200, 0x4400, 0x2E03
LINES = ["listen", "telnet:listen", "pty"]
# A driver that never ends by itself: only the door's end of it does.
SLOW_DSZ = "#!/bin/sh\necho $$ > dsz.pid\nexec sleep 30\n"


def frame(kind, payload=b""):
    return kind + struct.pack("<H", len(payload)) + payload


class AttachedConsole:
    """An attached console speaking the console socket's protocol: hello, then key words."""

    def __init__(self, run_dir, seconds=5.0):
        end = time.time() + seconds
        d = os.path.join(run_dir, "quin")
        # The socket takes the node's name once the session is open: a name seen just before
        # that may be gone by the time of the connect.
        while True:
            names = sorted(os.listdir(d)) if os.path.isdir(d) else []
            if names:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    self.sock.connect(os.path.join(d, names[0]))
                    break
                except (ConnectionRefusedError, FileNotFoundError):
                    self.sock.close()
            if time.time() > end:
                raise AssertionError("the door made no console socket")
            time.sleep(0.02)
        self.sock.sendall(frame(b"H", bytes([1]) + struct.pack("<HH", 25, 80)))
        self.got = b""
        # The door drops a console that stops reading: read everything it sends.
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        end = time.time() + seconds
        while b"holds the keys" not in self.got:
            if time.time() > end:
                raise AssertionError(f"this console never got the keys: {self.got[-200:]!r}")
            time.sleep(0.02)

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.got += data

    def key(self, word):
        self.sock.sendall(frame(b"K", struct.pack("<H", word)))

    def detach(self):
        # shutdown first: the reader's recv would keep the connection open past a close.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Door:
    """The built door on a board, its caller on the given line with a small receive buffer, and
    the sysop's console: "tty" (a pseudo-terminal whose output is read and dropped) or
    "socket" (an AttachedConsole)."""

    def __init__(self, line="listen", console="tty", big_text=False, minutes_left=None, dsz=None, tz=None):
        self.board = callers.make_board(MKCFG, SAMPLES, big_text=big_text)
        if minutes_left is not None:
            doorsys = list(callers.DOOR_SYS)
            doorsys[18] = str(minutes_left)
            with open(os.path.join(self.board, "DOOR.SYS"), "wb") as f:
                f.write("".join(l + "\r\n" for l in doorsys).encode())
        if dsz is not None:
            path = os.path.join(self.board, "dsz")
            with open(path, "w") as f:
                f.write(dsz)
            os.chmod(path, stat.S_IRWXU)
        run_dir = os.path.join(self.board, "run")
        os.mkdir(run_dir, 0o700)
        self.line = line
        com = {"listen": "listen:127.0.0.1:0", "telnet:listen": "telnet:listen:127.0.0.1:0", "pty": "pty"}[line]
        env = dict(os.environ, DOORKIT_COM1=com, DOORKIT_CONSOLE=console, XDG_RUNTIME_DIR=run_dir, TERM="xterm")
        if tz is not None:
            env["TZ"] = tz
        self.master = None
        self.console = None
        if console == "tty":
            self.master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

            def controlling_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            self.proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=self.board, env=env, stdin=slave, stdout=slave,
                                         stderr=subprocess.PIPE, preexec_fn=controlling_terminal)
            os.close(slave)
            threading.Thread(target=self._drain_terminal, daemon=True).start()
        else:
            self.proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=self.board, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.got = b""
        if line == "pty":
            name = self._stderr_match(r"pseudo-terminal (\S+)")
            self.fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
            self.sock = None
        else:
            port = int(self._stderr_match(r"port (\d+)"))
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.sock.connect(("127.0.0.1", port))
            self.fd = self.sock.fileno()
        if console == "socket":
            self.console = AttachedConsole(run_dir)

    def _drain_terminal(self):
        while True:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def _stderr_match(self, pattern):
        return callers.stderr_match(self.proc.stderr, pattern)

    def read_until(self, needle, seconds=callers.EXPECT_SECONDS):
        self.got = callers.read_until(self.fd, self.got, needle, seconds)

    def send(self, data):
        os.write(self.fd, data)

    def sysop(self, keys, word=None):
        """Keys from the sysop: bytes on the terminal, or the key word from the attached console."""
        if self.console is not None:
            self.console.key(word)
        else:
            os.write(self.master, keys)

    def to_menu(self):
        self.read_until(b"[y/n]:")
        self.send(b"n\r")
        self.read_until(b"continue:")
        self.send(b"\r")
        self.read_until(b":>")

    def stop_reading_in_a_long_text(self):
        self.send(b"1 NS\r")
        self.read_until(b"line 000010")
        time.sleep(1.5)  # the caller's buffer and the door's fill up; nothing moves any more

    def hang_up(self):
        if self.sock is not None:
            self.sock.close()
        else:
            os.close(self.fd)
        self.fd = -1

    def wait_exit(self, seconds):
        """The exit status, and the seconds it took from now (waitpid)."""
        t0 = time.monotonic()
        try:
            rc = self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the door was still running {seconds} s later; its log:\n{self.log()[-800:]}")
        return rc, time.monotonic() - t0

    def still_running(self, seconds):
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def log(self):
        try:
            with open(os.path.join(self.board, "quin.log")) as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        if self.console is not None:
            self.console.detach()
        if self.sock is not None:
            self.sock.close()
        elif self.fd >= 0:
            os.close(self.fd)
        if self.master is not None:
            os.close(self.master)
        shutil.rmtree(self.board, ignore_errors=True)


class Chat(unittest.TestCase):
    def start_chat(self, door):
        door.to_menu()
        door.sysop(F10, KEY_F10)
        door.read_until(b"Sysop chat active.")

    def test_a_hang_up_sigterm_or_sighup_ends_a_chat_on_every_line(self):
        events = {
            "hang-up": (lambda d: d.hang_up(), "end: carrier lost"),
            "SIGTERM": (lambda d: d.proc.send_signal(signal.SIGTERM), "end: sysop"),
            "SIGHUP": (lambda d: d.proc.send_signal(signal.SIGHUP), "end: carrier lost"),
        }
        for line in LINES:
            for name, (event, end_line) in events.items():
                with self.subTest(line=line, event=name):
                    door = Door(line)
                    try:
                        self.start_chat(door)
                        event(door)
                        rc, _ = door.wait_exit(3)
                        self.assertEqual(rc, 1)
                        self.assertIn(end_line, door.log())
                        self.assertEqual(door.log().count(": end: "), 1, "the closing ran once")
                    finally:
                        door.close()

    def test_f8_in_a_chat_waits_for_the_sysops_esc(self):
        door = Door()
        try:
            self.start_chat(door)
            door.sysop(F8)
            self.assertTrue(door.still_running(1.0), "F8 ended the chat")
            door.sysop(ESC)
            door.read_until(b"Sysop chat ended.")
            rc, _ = door.wait_exit(3)
            self.assertEqual(rc, 1)
            self.assertIn("end: sysop", door.log())
        finally:
            door.close()

    def test_an_attached_console_that_detaches_ends_the_chat(self):
        door = Door(console="socket")
        try:
            self.start_chat(door)
            door.console.detach()
            door.read_until(b"Sysop chat ended.", 3)
            # The session goes on: the caller is back at the prompt the chat interrupted.
            door.send(b"9\r")
            rc, _ = door.wait_exit(3)
            self.assertEqual(rc, 0, "partition 9's errorlevel")
        finally:
            door.close()


class StalledCaller(unittest.TestCase):
    def test_f8_ends_a_session_whose_caller_stopped_reading(self):
        for console in ("tty", "socket"):
            for line in ("listen", "telnet:listen"):
                with self.subTest(console=console, line=line):
                    door = Door(line, console, big_text=True)
                    try:
                        door.to_menu()
                        door.stop_reading_in_a_long_text()
                        door.sysop(F8, KEY_F8)
                        rc, took = door.wait_exit(4)
                        self.assertEqual(rc, 1)
                        # F8 is taken within a tick; the closing then drains what the ring
                        # holds into a socket whose kernel buffer may still take bytes.
                        self.assertLess(took, 2.5)
                        self.assertIn("session ending: sysop (F8)", door.log())
                    finally:
                        door.close()

    def test_the_time_limit_ends_a_session_whose_caller_stopped_reading(self):
        # With no minutes left the caller is stopped in the next minute of the door's clock. The
        # test sets that clock a few seconds before a minute turns, whatever the wall clock shows
        # (a time zone as many seconds ahead of UTC), so it takes seconds and never waits for the
        # wall clock's minute.
        lead = 8
        ahead = int(60 - lead - time.time() % 60) % 60
        door_second = lambda: (time.time() + ahead) % 60
        door = Door("telnet:listen", big_text=True, minutes_left=0, tz=f"QLT-0:00:{ahead:02d}")
        try:
            door.to_menu()
            door.send(b"1 NS\r")
            door.read_until(b"line 000010")
            second = door_second()
            self.assertGreater(second, 30, "the door's minute turned before the caller stopped reading")
            to_next_minute = 60 - second
            rc, took = door.wait_exit(to_next_minute + 2.0)
            self.assertEqual(rc, 1)
            self.assertLess(took, to_next_minute + 1.0, "within a second of the minute")
            self.assertGreater(took, to_next_minute - 1.0, "at the minute, not before it")
            self.assertIn("session ending: time expired (time limit)", door.log())
        finally:
            door.close()


class ProgramOnTheLine(unittest.TestCase):
    def test_f8_and_ctrl_break_end_the_program_and_then_the_session(self):
        cases = [("tty", "F8", F8, None, "end: sysop"),
                 ("tty", "Ctrl-Break", CTRL_C, None, "end: normal"),
                 ("socket", "F8", None, KEY_F8, "end: sysop"),
                 ("socket", "Ctrl-Break", None, KEY_CTRL_C, "end: normal")]
        for console, name, keys, word, end_line in cases:
            with self.subTest(console=console, key=name):
                door = Door("listen", console, dsz=SLOW_DSZ)
                try:
                    callers.start_transfer(door)
                    door.sysop(keys, word)
                    rc, took = door.wait_exit(3)
                    self.assertEqual(rc, 1)
                    self.assertLess(took, 2.0)
                    log = door.log()
                    self.assertIn("ended by signal 1", log, "the driver got the hang-up's SIGHUP")
                    self.assertIn(end_line, log)
                    if name == "F8":
                        door.read_until(b"Sysop has requested your return to the board...", 2)
                finally:
                    door.close()


class Signals(unittest.TestCase):
    def test_sigterm_and_sighup_at_an_idle_prompt_end_the_door_at_once(self):
        for line in LINES:
            for sig, end_line in ((signal.SIGTERM, "end: sysop"), (signal.SIGHUP, "end: carrier lost")):
                with self.subTest(line=line, signal=sig.name):
                    door = Door(line, console="none")
                    try:
                        door.to_menu()
                        time.sleep(0.2)
                        door.proc.send_signal(sig)
                        rc, took = door.wait_exit(3)
                        self.assertEqual(rc, 1)
                        self.assertLess(took, 0.5)
                        self.assertIn(end_line, door.log())
                    finally:
                        door.close()


class HangUps(unittest.TestCase):
    def test_a_caller_who_chooses_an_exit_and_hangs_up_at_once_is_let_go_at_once(self):
        # The exit partition's words and the logoff message are still in the ring when the
        # hang-up is noticed: the closing's drain must end with the carrier, not wait out its
        # stall periods (once more than ten seconds).
        for line in LINES:
            with self.subTest(line=line):
                door = Door(line, console="none")
                try:
                    door.to_menu()
                    door.send(b"9\r")
                    door.hang_up()
                    rc, took = door.wait_exit(3)
                    self.assertEqual(rc, 0, "partition 9's errorlevel")
                    self.assertLess(took, 1.0)
                finally:
                    door.close()


if __name__ == "__main__":
    unittest.main()
