"""The built door end to end: a local session in a tmux pane, and a remote caller over a
telnet listen: line using the system's telnet client. Each run goes through the sign-on, the
ANSI question and the menu to a partition that ends the door with its errorlevel, which the
test reads back as the exit status."""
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
    """A command in its own tmux server and pane, 80 by 25."""

    def __init__(self, name, command, cwd, env=None):
        self.socket = f"quin-e2e-{os.getpid()}-{name}"
        self.seen = {}
        full_env = dict(os.environ, **(env or {}))
        subprocess.run(["tmux", "-L", self.socket, "new-session", "-d", "-x", "80", "-y", "25",
                        "-c", cwd, command], check=True, env=full_env)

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
            self.assertRegex(log, r"end: normal, errorlevel 60, \d+ minutes used\n$")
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
        finally:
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
            log = read_log(board)
            self.assertIn(f"COM1 line: telnet:listen:127.0.0.1:{port}", log)
            self.assertIn("line COM1, UART 3F8h IRQ 4", log)
            self.assertIn("errorlevel 70", log)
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
