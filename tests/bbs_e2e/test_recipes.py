"""The launch recipes of docs/bbs.md, each imitating exactly how that BBS starts a native door:
the directory it runs the door from, the drop file it writes (name case, line ends, port line),
how the caller's connection reaches the door (a pseudo-terminal, standard input and output, a
socket the door connects to, an inherited descriptor) and how it signals a hang-up. Each caller
goes through the sign-on and the menu and leaves through partition 9 (errorlevel 0), or hangs
up, and the door must end by itself."""
import os
import select
import shutil
import signal
import socket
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


def door_sys(port_line, name="RECIPE CALLER"):
    return [port_line, "38400", "8", "1", "38400", "Y", "N", "N", "N", name, "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "24", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]


DORINFO_13 = ["RECIPE BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", " 0", "RECIPE", "CALLER",
              "TOWN", "1", "110", "60", "-1"]


def write_lines(path, lines, end):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write("".join(line + end for line in lines).encode())


class Site:
    """A scratch place with the BBS's directory and the door's own (the sample board)."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="quin-recipe-")
        self.bbs = os.path.join(self.top, "bbs")
        self.door = os.path.join(self.top, "doors", "quin")
        os.makedirs(self.bbs)
        os.makedirs(self.door)
        for name in os.listdir(SAMPLES):
            if name.endswith((".ANS", ".ASC")):
                shutil.copy(os.path.join(SAMPLES, name), self.door)
        subprocess.run([MKCFG, os.path.join(SAMPLES, "quin.cfg"), self.door], check=True)

    def script(self, name, body):
        path = os.path.join(self.bbs, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


class Caller:
    """The caller's end of the connection: a descriptor to read the door's bytes and write keys."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = b""

    def wait_for(self, text, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.seen:
                self.seen = self.seen[self.seen.index(text) + len(text):]
                return
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                self.seen += chunk
        raise AssertionError(f"{text!r} did not come; last bytes: {self.seen[-300:]!r}")

    def send(self, data):
        os.write(self.fd, data)

    def to_the_menu(self, enter=b"\r"):
        self.wait_for(b"Want ANSI? [y/n]:")
        self.send(b"n" + enter)
        self.wait_for(b"Press (Enter) to continue:")
        self.send(enter)
        self.wait_for(b"[*]:>")

    def leave_through_partition_9(self, enter=b"\r"):
        self.send(b"9" + enter)
        self.wait_for(b"Returning you to the board...")


def wait_exit(proc, seconds):
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError(f"the door did not end within {seconds} s")


def on_pty(argv, cwd, env, rows=25, cols=80):
    """Starts argv with its standard input, output and error on a new pseudo-terminal of its own
    session (as a BBS does), and returns the process and the caller's (master) end."""
    import fcntl
    import struct
    import termios
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def child_setup():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=child_setup, close_fds=True)
    os.close(slave)
    return proc, master


def read_log(door_dir):
    with open(os.path.join(door_dir, "quin.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def base_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DOORKIT_", "QUIN_"))}
    env.update(extra)
    return env


class Envy(unittest.TestCase):
    """Runs `SCRIPT NODE` from the BBS's directory with the caller on a pseudo-terminal; writes
    tmp/NODE/door.sys and tmp/NODE/dorinfo1.def in lower case with CR LF line ends."""

    def setUp(self):
        self.site = Site()
        write_lines(os.path.join(self.site.bbs, "tmp", "2", "door.sys"), door_sys("COM1:"), "\r\n")
        write_lines(os.path.join(self.site.bbs, "tmp", "2", "dorinfo1.def"), DORINFO_13, "\r\n")
        self.script = self.site.script(
            "quin.sh", f'QUIN_DIR={self.site.door} exec {QUIN} "tmp/$1/door.sys"\n')

    def tearDown(self):
        self.site.close()

    def test_to_errorlevel_0(self):
        proc, master = on_pty([self.script, "2"], self.site.bbs, base_env())
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            os.close(master)
        # The sysop finds the session in the log of the door's directory, with the drop file's
        # full path and the node the drop file gave.
        log = read_log(self.site.door)
        drop = os.path.join(self.site.bbs, "tmp", "2", "door.sys")
        self.assertIn(f"node 1 pid {proc.pid}: start: drop file {drop} (DOOR.SYS)", log)
        self.assertIn(f"node 1 pid {proc.pid}: end: normal, errorlevel 0", log)

    def test_dorinfo_and_hang_up(self):
        self.site.script("quin-dorinfo.sh",
                         f'QUIN_DIR={self.site.door} exec {QUIN} "tmp/$1/dorinfo1.def"\n')
        proc, master = on_pty([os.path.join(self.site.bbs, "quin-dorinfo.sh"), "2"],
                              self.site.bbs, base_env())
        caller = Caller(master)
        caller.to_the_menu()
        os.close(master)  # the caller hangs up: the pseudo-terminal's other end goes away
        self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 1)


class Synchronet(unittest.TestCase):
    """Native doors on standard input and output under a pseudo-terminal, LF-only drop files
    naming COM1 for every node, SIGHUP then SIGTERM when the caller hangs up."""

    def setUp(self):
        self.site = Site()
        self.node = os.path.join(self.site.bbs, "node1")
        write_lines(os.path.join(self.node, "DOOR.SYS"), door_sys("COM1:"), "\n")

    def tearDown(self):
        self.site.close()

    def start(self):
        return on_pty([QUIN, os.path.join(self.node, "DOOR.SYS")], self.site.door, base_env())

    def test_to_errorlevel_0(self):
        proc, master = self.start()
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            os.close(master)

    def test_sighup_then_sigterm(self):
        proc, master = self.start()
        try:
            Caller(master).to_the_menu()
            proc.send_signal(signal.SIGHUP)
            try:
                status = proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGTERM)
                status = wait_exit(proc, EXPECT_SECONDS)
            self.assertEqual(status, 1)
        finally:
            os.close(master)
        # The closing ran once: one end line.
        self.assertEqual(read_log(self.site.door).count(f"pid {proc.pid}: end:"), 1)


class Enigma(unittest.TestCase):
    """A 13-line DORINFO1.DEF with CR LF; the caller either on standard input and output, or on
    a socket the BBS listens on and the door connects to (its port passed to the wrapper)."""

    def setUp(self):
        self.site = Site()
        self.drop = os.path.join(self.site.bbs, "drop", "node3", "DORINFO1.DEF")
        write_lines(self.drop, DORINFO_13, "\r\n")

    def tearDown(self):
        self.site.close()

    def test_stdio(self):
        bbs_end, door_end = socket.socketpair()
        proc = subprocess.Popen([QUIN, self.drop], cwd=self.site.door, env=base_env(),
                                stdin=door_end, stdout=door_end, stderr=subprocess.DEVNULL)
        door_end.close()
        try:
            caller = Caller(bbs_end.fileno())
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            bbs_end.close()

    def test_socket(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        wrapper = self.site.script(
            "quin-socket.sh",
            f'DOORKIT_COM1=tcp:127.0.0.1:$2 QUIN_DIR={self.site.door} exec {QUIN} "$1"\n')
        proc = subprocess.Popen([wrapper, self.drop, str(port)], cwd=self.site.bbs, env=base_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        listener.settimeout(10)
        conn, _ = listener.accept()
        listener.close()
        try:
            caller = Caller(conn.fileno())
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            conn.close()


class Wwiv(unittest.TestCase):
    """A pseudo-terminal of 80x25 and an LF-only DOOR.SYS whose port line is COM1 without the
    colon."""

    def test_to_errorlevel_0(self):
        site = Site()
        try:
            drop = os.path.join(site.bbs, "temp1", "DOOR.SYS")
            write_lines(drop, door_sys("COM1"), "\n")
            proc, master = on_pty([QUIN, drop], site.door, base_env(), rows=25, cols=80)
            try:
                caller = Caller(master)
                caller.to_the_menu()
                caller.leave_through_partition_9()
                self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
            finally:
                os.close(master)
        finally:
            site.close()


class DoorOnItsOwnPort(unittest.TestCase):
    """A door on its own TCP port: the service manager accepts the connection and passes it as
    descriptor 3 (systemd, Accept=yes) or as standard input and output (inetd), with the telnet
    protocol on it; the drop file is a fixed one the sysop wrote."""

    def setUp(self):
        self.site = Site()
        write_lines(os.path.join(self.site.door, "DOOR.SYS"), door_sys("COM1:", "GUEST"), "\r\n")

    def tearDown(self):
        self.site.close()

    def run_caller(self, proc, sock):
        caller = Caller(sock.fileno())
        caller.to_the_menu(enter=b"\r\n")
        caller.leave_through_partition_9(enter=b"\r\n")
        self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)

    def test_inherited_socket_as_fd_3(self):
        client, server = socket.socketpair()
        # The connection arrives as descriptor 3, as the service manager passes it.
        proc = subprocess.Popen(["/bin/sh", "-c", f'exec "$0" DOOR.SYS 3<&{server.fileno()}', QUIN],
                                cwd=self.site.door,
                                env=base_env(DOORKIT_COM1="telnet:fd:3", LISTEN_FDS="1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(server.fileno(),))
        server.close()
        try:
            self.run_caller(proc, client)
        finally:
            client.close()

    def test_inetd_stdio(self):
        client, server = socket.socketpair()
        proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=self.site.door,
                                env=base_env(DOORKIT_COM1="telnet:stdio"),
                                stdin=server, stdout=server, stderr=subprocess.DEVNULL)
        server.close()
        try:
            self.run_caller(proc, client)
        finally:
            client.close()


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
