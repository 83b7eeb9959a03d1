"""The built door end to end: a local session in a tmux pane, and a remote caller over a
telnet listen: line using the system's telnet client (also in a UTF-8 terminal on a ,utf8
port). Each run goes through the sign-on, the ANSI question and the menu to a partition that
ends the door with its errorlevel, which the test reads back as the exit status."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
SAMPLES = os.environ["QUIN_SAMPLES"]
TELNET = os.environ.get("TELNET", "")

with open(os.path.join(SAMPLES, "NEWS.ASC"), "rb") as f:
    NEWS_FIRST_LINE = f.read().split(b"\r\n")[0].decode("cp437").strip()

DOOR_SYS = ["COM0:", "0", "8", "1", "0", "Y", "N", "N", "N", "TEST CALLER", "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]


def make_board(port_line):
    d = tempfile.mkdtemp(prefix="quin-e2e-")
    for name in os.listdir(SAMPLES):
        if name.endswith((".ANS", ".ASC")):
            shutil.copy(os.path.join(SAMPLES, name), d)
    subprocess.run([MKCFG, os.path.join(SAMPLES, "quin.cfg"), d], check=True)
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

    def wait_for(self, needle, seconds=10.0):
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

    def prompt(self, needle, seconds=10.0):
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


def wait_for_file(path, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and open(path).read().strip():
            return open(path).read().strip()
        time.sleep(0.05)
    raise AssertionError(f"{path} was not written")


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
        finally:
            pane.close()
            shutil.rmtree(board, ignore_errors=True)


@unittest.skipUnless(TELNET, "no telnet client")
class TelnetCaller(unittest.TestCase):
    def test_telnet_caller_to_errorlevel_70(self):
        board = make_board("COM1:")
        port = free_port()
        env = dict(os.environ, DOORKIT_COM1=f"telnet:listen:127.0.0.1:{port}", DOORKIT_CONSOLE="none")
        door = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        client = None
        try:
            # No probe connection: the door would take it for the caller. The client retries
            # until the door listens.
            client = Pane("telnet", f"for i in $(seq 100); do {TELNET} 127.0.0.1 {port} && break;"
                          f" sleep 0.1; done; sleep 5", board)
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
            self.assertEqual(door.wait(timeout=10), 70)
            client.wait_for("Goodbye!")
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
class TelnetCallerUtf8(unittest.TestCase):
    """A caller whose terminal speaks UTF-8, on a port set to ,utf8: the menu's box lines arrive
    as the glyphs, read back from the bytes the telnet program wrote through a terminal emulator
    (pyte) and from tmux's own screen; a partition's text after its clear screen starts at the
    top."""

    def test_menu_box_in_utf8(self):
        import pyte
        board = make_board("COM1:")
        port = free_port()
        env = dict(os.environ, DOORKIT_COM1=f"telnet:listen:127.0.0.1:{port},utf8", DOORKIT_CONSOLE="none")
        door = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        client = None
        raw = os.path.join(board, "telnet.out")
        try:
            client = Pane("utf8", f"for i in $(seq 100); do {TELNET} 127.0.0.1 {port} && break;"
                          f" sleep 0.1; done; sleep 5", board, utf8=True)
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
            self.assertEqual(door.wait(timeout=10), 70)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
            door.stdout.close()
            door.stderr.close()
            if client:
                client.close()
            shutil.rmtree(board, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
