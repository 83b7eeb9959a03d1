"""The sysop's shell (F5) and exit key (F8) through the built door end to end: the door in a tmux
pane with the sysop's console on it (read back through pyte), its caller a TCP client on a
listen: line. F5 tells the caller to stand by while the sysop is in the shell, `exit` brings the
door back with its status rows and the menu goes on; a caller who hangs up during the shell has
it hung up and ends the door through its closing path; a COMSPEC naming a missing program
gives the restoration and the return message. F8 ends a session whose caller stopped reading
during a display (the connection open, the socket full) within a moment, the closing path run
once."""
import os
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callers  # noqa: E402
from test_door_e2e import MKCFG, QUIN, SAMPLES, Pane, free_port, read_log  # noqa: E402
from test_sysop_keys import SysopScreen  # noqa: E402

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

STANDBY = b"Sysop has exited to DOS, please standby ..."
RETURNED = b"Sysop has returned. Thanks for waiting. "


class TcpCaller:
    """A caller connecting to the door's listen: line, reading only when asked."""

    def __init__(self, port, rcvbuf=None):
        self.got = b""
        end = time.time() + EXPECT_SECONDS
        while True:
            try:
                self.sock = socket.socket()
                if rcvbuf:
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
                self.sock.connect(("127.0.0.1", port))
                break
            except OSError:
                self.sock.close()
                if time.time() > end:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(0.1)

    def read_until(self, needle, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while needle not in self.got:
            if time.time() > end:
                raise AssertionError(f"{needle!r} never came; got {self.got[-300:]!r}")
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError(f"the line closed before {needle!r}; got {self.got[-300:]!r}")
            self.got += chunk

    def send(self, data):
        self.sock.sendall(data)

    def to_menu(self):
        self.read_until(b"[y/n]:")
        self.send(b"n\r")
        self.read_until(b"continue:")
        self.send(b"\r")
        self.read_until(b":>")

    def close(self):
        self.sock.close()


def wait_status(board, seconds=EXPECT_SECONDS):
    """The door's exit status, once the pane's shell has written it."""
    path = os.path.join(board, "status")
    end = time.time() + seconds
    while time.time() < end:
        text = open(path).read().strip() if os.path.exists(path) else ""
        if text:
            return int(text)
        time.sleep(0.02)
    raise AssertionError("the door did not end")


def ends(board):
    return [line for line in read_log(board).splitlines() if ": end: " in line]


class SysopSession(unittest.TestCase):
    def start(self, comspec, board=None):
        self.board = board or callers.make_board(MKCFG, SAMPLES)
        port = free_port()
        self.door = Pane("shell", f"PS1='shell> ' COMSPEC={comspec} DOORKIT_CONSOLE=tty DOORKIT_COM1=listen:127.0.0.1:{port}"
                         f" {QUIN} DOOR.SYS; echo $? > status; sleep 30", self.board)
        self.sysop = SysopScreen(self.door)
        return port

    def tearDown(self):
        self.door.close()
        shutil.rmtree(self.board, ignore_errors=True)

    def shell_prompt(self):
        """F5, and the sysop's shell at its prompt; the caller has been told to stand by."""
        self.door.send("F5")
        self.caller.read_until(STANDBY)
        self.door.prompt("shell>")
        self.door.send("echo in-the-''shell", "Enter")
        self.door.wait_for("in-the-shell")
        self.assertNotIn(RETURNED, self.caller.got, "the caller is told only once the sysop is back")

    def test_shell_then_back_to_the_menu(self):
        self.caller = TcpCaller(self.start("/bin/sh"))
        try:
            self.caller.to_menu()
            self.sysop.wait(lambda s: s.shows(25, 46, "ALT-H=Help"), "no status rows")
            self.shell_prompt()
            self.door.send("exit", "Enter")
            self.caller.read_until(RETURNED + b"\r\n")
            # The page is drawn whole again: the shell's lines are gone, the status rows are back.
            self.sysop.wait(lambda s: s.shows(25, 46, "ALT-H=Help") and s.shows(24, 3, "(38400) SYSOP")
                            and not any("in-the-shell" in s.text(r) for r in range(1, 26)),
                            "the door's page did not come back")
            self.sysop.wait(lambda s: any("Sysop has returned." in s.text(r) for r in range(1, 24)),
                            "the sysop's screen has no return message")
            self.caller.send(b"9\r")  # the menu's answer is read as before
            self.assertEqual(wait_status(self.board), 0)
            self.assertIn("program /bin/sh (the sysop's shell): exit code 0", read_log(self.board))
        finally:
            self.caller.close()

    def test_caller_hanging_up_during_the_shell_hangs_it_up_and_ends_the_door(self):
        self.caller = TcpCaller(self.start("/bin/sh"))
        self.caller.to_menu()
        self.shell_prompt()
        self.caller.close()
        # The door hangs the shell's group up (SIGHUP) and ends through its closing path.
        self.assertEqual(wait_status(self.board, 3.0), 1)
        self.assertEqual(len(ends(self.board)), 1, read_log(self.board))
        self.assertIn("end: carrier lost, errorlevel 1", ends(self.board)[0])
        self.assertIn("program /bin/sh (the sysop's shell): ended by signal 1", read_log(self.board))

    def test_missing_interpreter_gives_the_restoration_and_the_return_message(self):
        self.caller = TcpCaller(self.start("/nonexistent/command"))
        try:
            self.caller.to_menu()
            self.door.send("F5")
            self.caller.read_until(STANDBY + b"\r\n\r\n" + RETURNED + b"\r\n")
            self.sysop.wait(lambda s: s.shows(25, 46, "ALT-H=Help") and s.shows(24, 3, "(38400) SYSOP"),
                            "no status rows after the shell")
            self.caller.send(b"9\r")
            self.assertEqual(wait_status(self.board), 0)
            self.assertIn("program /nonexistent/command (the sysop's shell): cannot be started", read_log(self.board))
        finally:
            self.caller.close()

    def test_f8_ends_a_session_whose_caller_stopped_reading(self):
        port = self.start("/bin/sh", callers.make_board(MKCFG, SAMPLES, big_text=True))
        self.caller = TcpCaller(port, rcvbuf=4096)
        try:
            self.caller.to_menu()
            self.caller.send(b"1 ns\r")
            self.caller.read_until(b"line 000010")
            time.sleep(1.0)  # the display fills the socket and stalls
            self.assertFalse(os.path.exists(os.path.join(self.board, "status")))
            pressed = time.monotonic()
            self.door.send("F8")
            self.assertEqual(wait_status(self.board), 1)
            took = time.monotonic() - pressed
            print(f"F8 to exit with a stalled caller: {took * 1000:.0f} ms", file=sys.stderr)
            self.assertLess(took, 5.0, "F8 ends the session at once, whatever the caller reads")
            self.assertEqual(len(ends(self.board)), 1, read_log(self.board))
            self.assertIn("end: sysop, errorlevel 1", ends(self.board)[0])
        finally:
            self.caller.close()


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
