"""The sysop's console in a pseudo-terminal, through the host demo: the page is drawn, keys come
back as key words, a resize redraws clipped, the terminal mode comes back after SIGTERM, and a
console that would be the caller's line is refused."""
import os
import signal
import termios
import unittest

from term import Terminal

DEMO = os.environ["HOST_DEMO"]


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
        self.assertTrue(t.wait_for(lambda: "2300 3B00 3B00 4800 4F00 011B 0082 BBBB" in t.row(19)), t.row(19))

        t.resize(12, 40)
        t.proc.send_signal(signal.SIGWINCH)
        self.assertTrue(t.wait_for(lambda: t.row(0).startswith("  doorkit-hostdemo") and "☺" in t.row(2)))
        self.assertEqual(len(t.row(0)), 40)

        t.proc.send_signal(signal.SIGTERM)
        code, err = t.finish()
        self.assertEqual(code, 128 + signal.SIGTERM, err)
        lflag = t.lflag()
        self.assertEqual(lflag & (termios.ECHO | termios.ICANON | termios.ISIG),
                         termios.ECHO | termios.ICANON | termios.ISIG, "mode restored")
        self.assertTrue(t.raw.endswith(b"\x1b[?1049l"), t.raw[-40:])

    def test_sigquit_restores_too(self):
        t = self.start({"DOORKIT_CONSOLE": "tty", "DOORKIT_COM1": "none"})
        self.assertTrue(t.wait_for(lambda: "doorkit-hostdemo" in t.row(0)))
        t.proc.send_signal(signal.SIGQUIT)
        code, _ = t.finish()
        self.assertEqual(code, -signal.SIGQUIT)
        self.assertNotEqual(t.lflag() & termios.ECHO, 0)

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


if __name__ == "__main__":
    unittest.main()
