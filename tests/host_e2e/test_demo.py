"""The host demo as a sysop and a caller use it: the demo in a tmux window (the sysop's terminal),
the system's telnet program in another (the caller on a telnet:listen: COM1). The page comes
through the BIOS video service, the caller's keys come back through COM1's UART, the sysop's keys
reach the caller, the hang-up is seen, a second caller is refused, Ctrl-C reaches int 23h, and
the terminal's mode is back when the demo ends."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

DEMO = os.environ["HOST_DEMO"]


class Tmux:
    """A tmux server of our own (its own socket), so nothing else of the user's is touched."""

    def __init__(self):
        self.socket = f"hostdemo-{os.getpid()}"
        self.run("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "sleep 600")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              check=True, capture_output=True, text=True).stdout

    def window(self, name, command):
        # A busy machine sometimes has tmux refuse the first new-window; it takes the next.
        for attempt in range(5):
            try:
                self.run("new-window", "-t", "t:", "-n", name, command)
                return
            except subprocess.CalledProcessError as e:
                if attempt == 4:
                    raise AssertionError(f"tmux new-window failed: {e.stderr}") from e
                time.sleep(0.2)

    def keys(self, name, *keys):
        self.run("send-keys", "-t", f"t:{name}", *keys)

    def screen(self, name, escapes=False):
        return self.run("capture-pane", "-p", *(["-e"] if escapes else []), "-t", f"t:{name}")

    def wait_for(self, name, predicate, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        text = ""
        while time.time() < end:
            text = self.screen(name)
            if predicate(text):
                return text
            time.sleep(0.05)
        raise AssertionError(f"{name} never showed what was expected:\n{text}")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


@unittest.skipUnless(shutil.which("tmux") and shutil.which("telnet"), "needs tmux and telnet")
class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.tmux = Tmux()
        self.addCleanup(self.tmux.close)

    def start_demo(self):
        err = os.path.join(self.tmp.name, "demo.err")
        cmd = (f"env DOORKIT_CONSOLE=tty DOORKIT_COM1=telnet:listen:127.0.0.1:0 {DEMO} 2>{err}; "
               "echo EXIT=$?; stty -a; sleep 600")
        self.tmux.window("demo", cmd)
        end = time.time() + EXPECT_SECONDS
        while time.time() < end:
            m = os.path.exists(err) and re.search(r"port (\d+)", open(err).read())
            if m:
                return int(m.group(1))
            time.sleep(0.05)
        raise AssertionError("the demo never said where it listens")

    def test_sysop_and_caller(self):
        port = self.start_demo()
        t = self.tmux
        page = t.wait_for("demo", lambda s: "waiting for a caller" in s)
        rows = page.split("\n")
        self.assertTrue(rows[0].startswith("  doorkit-hostdemo  │"), rows[0])
        self.assertIn("☺ ☻ ♥ ♦ ♣ ♠", rows[2])
        self.assertIn("α ß Γ π Σ σ µ τ", rows[9])
        coloured = t.screen("demo", escapes=True).split("\n")
        self.assertRegex(coloured[0], r"\x1b\[[0-9;]*44[;m]", "title on blue")
        self.assertRegex(coloured[13], r"\x1b\[([0-9]+;)*5m", "blinking")

        t.window("caller", f"telnet 127.0.0.1 {port}; sleep 600")
        t.wait_for("caller", lambda s: "what you type comes back" in s)
        t.wait_for("demo", lambda s: "caller connected on COM1" in s)
        t.keys("caller", "hello door", "Enter")
        t.wait_for("caller", lambda s: re.search(r"^hello door$", s, re.M))
        t.wait_for("demo", lambda s: s.split("\n")[15].strip() == "hello door")

        t.keys("demo", "z", "F1", "M-h")
        t.wait_for("demo", lambda s: "2C7A 3B00 2300" in s.split("\n")[22])
        t.wait_for("caller", lambda s: re.search(r"^z$", s, re.M))

        t.keys("caller", "C-]")
        t.wait_for("caller", lambda s: "telnet>" in s)
        t.keys("caller", "quit", "Enter")
        t.wait_for("demo", lambda s: "caller hung up" in s)

        # One caller per run: the next one is refused by the kernel.
        t.window("caller2", f"telnet 127.0.0.1 {port}; sleep 600")
        t.wait_for("caller2", lambda s: "refused" in s)

        t.keys("demo", "C-c")
        t.wait_for("demo", lambda s: "BRK" in s.split("\n")[22])
        t.keys("demo", "M-x")
        after = t.wait_for("demo", lambda s: "EXIT=" in s and "icanon" in s)
        self.assertIn("EXIT=0", after)
        self.assertRegex(after, r"(?<!-)icanon", "the terminal is cooked again")
        self.assertRegex(after, r"(?<!-)echo ", "and echoes again")


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
