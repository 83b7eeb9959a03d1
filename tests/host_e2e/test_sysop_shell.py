"""The sysop's shell on the sysop's terminal: it runs in the terminal's normal mode as its
foreground job, and the console takes the terminal back (raw mode, foreground) afterwards; a
SIGTERM to the door ends a shell that ignores it by hanging up its process group."""
import os
import signal
import time
import unittest

from term import Terminal

FIXTURE = os.environ["HOST_SYSOP_SHELL"]


class SysopShell(unittest.TestCase):
    def run_shell(self, command, *more):
        term = Terminal([FIXTURE, command, *more], {"DOORKIT_CONSOLE": "tty"})
        self.addCleanup(lambda: term.proc.poll() is None and term.proc.kill())
        return term

    def test_shell_gets_the_terminal_and_gives_it_back(self):
        # ps shows '+' for a process in the terminal's foreground group; stty the line mode.
        term = self.run_shell("ps -o stat= -p $$; stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo; exit 7")
        self.assertTrue(term.wait_for(lambda: b"result" in term.raw), term.raw)
        term.pump(0.2)
        text = term.raw.decode(errors="replace")
        # (its other flags as ps gives them: s a session leader, N under nice, < raised priority)
        self.assertRegex(text, r"[SR][sNl<]*\+")
        self.assertIn("icanon", text)
        self.assertIn("echo", text)
        self.assertIn("result 7 raw 1 foreground 1", text)

    def test_an_interpreter_comspec_did_not_name_never_runs_on_the_doors_terminal(self):
        # The door's terminal may be a remote caller's (a local drop file): SHELL and /bin/sh run
        # only on an attached console.
        term = self.run_shell("echo RAN-THE-SHELL", "unnamed")
        self.assertTrue(term.wait_for(lambda: b"result" in term.raw), term.raw)
        term.pump(0.2)
        text = term.raw.decode(errors="replace")
        self.assertIn("result -1 raw 1 foreground 1", text)
        self.assertNotIn("RAN-THE-SHELL", text)

    def test_sigterm_hangs_up_the_shell(self):
        term = self.run_shell("trap '' TERM; echo waiting; sleep 30; exit 0")
        self.assertTrue(term.wait_for(lambda: b"waiting" in term.raw), term.raw)
        t0 = time.time()
        term.proc.send_signal(signal.SIGTERM)
        self.assertTrue(term.wait_for(lambda: b"result" in term.raw, seconds=5), term.raw)
        self.assertLess(time.time() - t0, 3)
        term.pump(0.2)
        self.assertIn(f"result {0x200 | signal.SIGHUP} raw 1 foreground 1", term.raw.decode(errors="replace"))


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
