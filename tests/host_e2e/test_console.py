"""The sysop's console in a pseudo-terminal, through the host demo: the page is drawn, keys come
back as key words, a resize redraws clipped, the terminal mode comes back after SIGTERM, and a
console that would be the caller's line is refused."""
import os
import signal
import tempfile
import termios
import unittest

from term import Terminal

DEMO = os.environ["HOST_DEMO"]
OPEN_DOOR = os.environ["HOST_OPEN_DOOR"]
DOOR_SYS = ["COM1:", "38400", "8", "1", "19200", "Y", "N", "Y", "N", "JOHN Q SMITH", "RENO, NV",
            "702-555-1212", "702-555-1313", "SECRET", "110", "42", "01-15-92", "3600", "60", "GR",
            "23", "N", "1,2,3", "4", "12-31-99", "17", "ZMODEM", "5", "9", "120", "500"]


class Console(unittest.TestCase):
    def start(self, env, rows=25, cols=80):
        t = Terminal([DEMO], env, rows, cols)
        self.addCleanup(t.close)
        return t

    def test_page_keys_resize_and_sigterm(self):
        t = self.start({"DOORKIT_CONSOLE": "tty", "DOORKIT_COM1": "none"})
        self.assertTrue(t.wait_for(lambda: "doorkit-hostdemo" in t.row(0)), t.raw[-300:])
        self.assertEqual(t.lflag() & (termios.ECHO | termios.ICANON | termios.ISIG), 0, "raw mode")
        self.assertIn("☺", t.row(2))
        self.assertEqual(t.screen.buffer[0][2].bg, "blue")

        # Alt-H, F1 (xterm), F1 (linux console), Up, End (tmux), a lone Esc, é in UTF-8; Ctrl-C
        # is a break, not a key.
        for keys in [b"\x1bh", b"\x1bOP", b"\x1b[[A", b"\x1b[A", b"\x1b[4~", b"\x1b", "é".encode(), b"\x03"]:
            t.send(keys)
            t.pump(0.25)
        self.assertTrue(t.wait_for(lambda: "2300 3B00 3B00 4800 4F00 011B 0082 BRK" in t.row(22)), t.row(22))

        t.resize(12, 40)
        t.proc.send_signal(signal.SIGWINCH)
        # A short terminal shows the page's last rows (13 to 24, 0-based), each cut at its width.
        self.assertTrue(t.wait_for(lambda: "blinking" in t.row(0) and "sysop keys:" in t.row(8)),
                        [t.row(r) for r in range(12)])
        self.assertIn("2300 3B00 3B00", t.row(9))
        self.assertEqual(len(t.row(0)), 40)

        t.proc.send_signal(signal.SIGTERM)
        code, err = t.finish()
        self.assertEqual(code, 128 + signal.SIGTERM, err)
        lflag = t.lflag()
        self.assertEqual(lflag & (termios.ECHO | termios.ICANON | termios.ISIG),
                         termios.ECHO | termios.ICANON | termios.ISIG, "mode restored")
        self.assertTrue(t.raw.endswith(b"\x1b[?1049l"), t.raw[-40:])

    def test_quit_and_crash_restore_too(self):
        crashes = () if os.environ.get("HOST_SANITIZED") == "1" else (signal.SIGSEGV, signal.SIGFPE)
        for sig in (signal.SIGQUIT, *crashes):
            with self.subTest(signal=sig.name):
                t = self.start({"DOORKIT_CONSOLE": "tty", "DOORKIT_COM1": "none"})
                self.assertTrue(t.wait_for(lambda: "doorkit-hostdemo" in t.row(0)))
                t.proc.send_signal(sig)
                code, _ = t.finish()
                self.assertEqual(code, -sig)
                self.assertNotEqual(t.lflag() & termios.ECHO, 0)
                self.assertTrue(t.raw.endswith(b"\x1b[?1049l"), t.raw[-40:])

    def test_console_on_the_callers_terminal_is_refused(self):
        t = self.start({"DOORKIT_CONSOLE": "tty", "DOORKIT_COM1": "stdio"})
        self.assertTrue(t.wait_for(lambda: b"type, and what you type" in t.raw), t.raw)
        t.pump(0.3)
        self.assertNotIn(b"\x1b[?1049h", t.raw, "the page never reaches the caller")
        t.send(b"hi\r")
        self.assertTrue(t.wait_for(lambda: b"hi\r\n" in t.raw))
        t.proc.send_signal(signal.SIGTERM)
        code, err = t.finish()
        self.assertIn("cannot be the caller's line", err)

    def test_caller_on_stdio_means_no_console_by_default(self):
        t = self.start({"DOORKIT_COM1": "stdio"})
        self.assertTrue(t.wait_for(lambda: b"type, and what you type" in t.raw), t.raw)
        t.pump(0.3)
        self.assertNotIn(b"\x1b[?1049h", t.raw)
        t.proc.send_signal(signal.SIGTERM)
        code, err = t.finish()
        self.assertEqual(err.count("doorkit:"), 0, err)

    def test_bad_value_is_one_line_and_status_1(self):
        t = self.start({"DOORKIT_COM1": "serial:", "DOORKIT_CONSOLE": "tty"})
        code, err = t.finish()
        self.assertEqual(code, 1)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("doorkit: DOORKIT_COM1: "), err)
        self.assertNotIn(b"\x1b[", t.raw, "nothing happened before")


class ConsoleDecision(unittest.TestCase):
    """A door's opening with nothing configured, on a terminal: the drop file decides. A remote
    session (COM1 on stdio, the BBS's pseudo-terminal) gets no console and its caller never sees
    the sysop's screen, also when the door waits before it opens its port; a local session
    (COM0) gets the terminal as its console."""

    def start_door(self, port, wait_ms=0):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "DOOR.SYS")
        with open(path, "w", newline="") as f:
            f.write("\r\n".join([port] + DOOR_SYS[1:]) + "\r\n")
        t = Terminal([OPEN_DOOR, path] + ([str(wait_ms)] if wait_ms else []), {})
        self.addCleanup(t.close)
        self.assertTrue(t.wait_for(lambda: "opened" in "".join(t.row(r) for r in range(25))), t.raw)
        return t

    def run_door(self, port, wait_ms):
        t = self.start_door(port, wait_ms)
        t.send(b"xy")
        self.assertTrue(t.wait_for(lambda: "openedxy" in "".join(t.row(r).strip() for r in range(25))),
                        t.raw)
        t.send(b"q")
        return t, *t.finish()

    def test_break_and_signals_reach_the_kit(self):
        # Ctrl-C on the sysop's console reaches the kit's int 23h handler: the session ends.
        t = self.start_door("COM0:")
        t.send(b"\x03")
        code, err = t.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("console tty", err)
        # SIGTERM reaches the kit's host-signal handler: the caller is sent back to the board.
        t = self.start_door("COM1:")
        t.proc.send_signal(signal.SIGTERM)
        code, err = t.finish()
        self.assertEqual(code, 0, err)
        self.assertIn(b"Sysop has requested your return to the board", t.raw)

    def test_drop_file_decides(self):
        for port, wait_ms, kind in [("COM1:", 0, "none"), ("COM1:", 150, "none"),
                                    ("COM0:", 0, "tty"), ("COM0:", 150, "tty")]:
            with self.subTest(port=port, wait_ms=wait_ms):
                t, code, err = self.run_door(port, wait_ms)
                self.assertEqual(code, 0, err)
                self.assertIn(f"console {kind}", err)
                self.assertNotIn("cannot be the caller's line", err)
                self.assertEqual(b"\x1b[?1049h" in t.raw, kind == "tty", t.raw[:200])


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
