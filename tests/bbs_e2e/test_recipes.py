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
CONSOLE = os.environ["QUIN_CONSOLE"]
SAMPLES = os.environ["QUIN_SAMPLES"]
DSZ = os.environ.get("QUIN_DSZ", "")


def door_sys(port_line, name="RECIPE CALLER"):
    return [port_line, "38400", "8", "1", "38400", "Y", "N", "N", "N", name, "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "24", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]


def door32_sys(comm_type, handle, speed="38400", bbs="Magicka 0.9", real="Marta Caller",
               alias="marta"):
    return [str(comm_type), str(handle), speed, bbs, "1", real, alias, "10", "239", "1", "1"]


# ENiGMA's DORINFO<x>.DEF: the handle's first word on lines 7 and 8, 57600 and 0 on 5 and 6.
def enigma_dorinfo(handle="Joe"):
    return ["Some Board", "Sys", "Op", "COM1", "57600", "0", handle, handle, "Somewhere", "1", "100",
            "546", "-1"]


def enigma_dorinfo_name(node):
    """DORINFO1.DEF to DORINFO9.DEF, DORINFO0.DEF for node 10, then DORINFOa.DEF on."""
    if node <= 9:
        return f"DORINFO{node}.DEF"
    if node == 10:
        return "DORINFO0.DEF"
    return f"DORINFO{chr(ord('a') + node - 11)}.DEF"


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

    def clear_log(self):
        """The door's log started afresh: for each case of a test that runs the door again."""
        try:
            os.remove(os.path.join(self.door, "quin.log"))
        except FileNotFoundError:
            pass

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


class Caller:
    """The caller's end of the connection: a descriptor to read the door's bytes and write keys."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = b""
        self.consumed = b""  # what the last wait_for took, the text it waited for included

    def wait_for(self, text, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.seen:
                cut = self.seen.index(text) + len(text)
                self.consumed, self.seen = self.seen[:cut], self.seen[cut:]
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


def on_pty(argv, cwd, env, rows=25, cols=80, pass_fds=()):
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
                            preexec_fn=child_setup, close_fds=True, pass_fds=pass_fds)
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
            "quin.sh", f'DOORKIT_COM1=stdio,unclean QUIN_DIR={self.site.door} DOORKIT_CONSOLE=socket '
                       f'exec {QUIN} "tmp/$1/door.sys"\n')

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
        # Envy never agrees telnet BINARY with its caller: the line is marked for the driver.
        self.assertIn(f"pid {proc.pid}: COM1 line: stdio,unclean", log)

    @unittest.skipUnless(DSZ and shutil.which("rz"), "no dsz or lrzsz")
    def test_download_through_envys_relay(self):
        # Envy's relay as measured: it never agrees telnet BINARY, so the caller's telnet client
        # drops the NUL after each CR of the door's output (0FFh, doubled by Envy, is undoubled
        # by the client); it drops every LF and NUL the caller sends. The recipe's ,unclean line
        # makes ZMODEM cross it: 1 MiB of random bytes arrives whole.
        data = os.urandom(1 << 20)
        with open(os.path.join(self.site.door, "SAMPLE.ZIP"), "wb") as f:
            f.write(data)
        inbox = tempfile.mkdtemp(prefix="quin-recipe-rz-")
        self.addCleanup(shutil.rmtree, inbox, True)
        env = base_env(PATH=os.path.dirname(DSZ) + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        proc, master = on_pty([self.script, "2"], self.site.bbs, env)
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.send(b"4\r")
            caller.wait_for(b"Enter protocol choice: ")
            caller.send(b"1\r")
            caller.wait_for(b"Press <ENTER> to begin.")
            caller.send(b"\r")
            rz = subprocess.Popen(["rz", "-q"], cwd=inbox, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            to_rz, from_rz = rz.stdin.fileno(), rz.stdout.fileno()
            after_cr = False
            relayed = b""  # the door's bytes rz was given: its last reads may hold the door's text
            end = time.time() + 60
            while rz.poll() is None and time.time() < end:
                for fd in select.select([master, from_rz], [], [], 0.2)[0]:
                    try:
                        chunk = os.read(fd, 65536)
                    except OSError:
                        chunk = b""
                    if fd == from_rz:
                        os.write(master, chunk.replace(b"\n", b"").replace(b"\0", b""))
                        continue
                    relayed = (relayed + chunk)[-4096:]
                    out = bytearray()
                    for byte in chunk:
                        if not (byte == 0 and after_cr):
                            out.append(byte)
                        after_cr = byte == 0x0D
                    try:
                        os.write(to_rz, bytes(out))
                    except OSError:
                        pass
            self.assertEqual(rz.wait(10), 0)
            rz.stdin.close()
            rz.stdout.close()
            caller.seen = relayed + caller.seen
            caller.wait_for(b"Transfer complete!", 15)
            with open(os.path.join(inbox, "SAMPLE.ZIP"), "rb") as f:
                self.assertTrue(f.read() == data, "the received file differs")
            caller.send(b"\r")
            caller.wait_for(b"[*]:>")
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            os.close(master)

    def test_dorinfo_and_hang_up(self):
        self.site.script("quin-dorinfo.sh",
                         f'QUIN_DIR={self.site.door} exec {QUIN} "tmp/$1/dorinfo1.def"\n')
        proc, master = on_pty([os.path.join(self.site.bbs, "quin-dorinfo.sh"), "2"],
                              self.site.bbs, base_env())
        caller = Caller(master)
        caller.to_the_menu()
        os.close(master)  # the caller hangs up: the pseudo-terminal's other end goes away
        self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 1)


    def test_door32_type_0_is_the_caller(self):
        # Envy's DOOR32.SYS says "local" (type 0) and names descriptor 4, which is not open in
        # the door; its caller is on the pseudo-terminal. The door must treat that caller as a
        # caller: no sysop's rows on the caller's screen, no sysop keys from the caller.
        write_lines(os.path.join(self.site.bbs, "tmp", "2", "door32.sys"),
                    door32_sys(0, 4, bbs="Envy 0.1-6c10b02", real="dora Tester", alias="dora"), "\r\n")
        self.site.script("quin32.sh", f'QUIN_DIR={self.site.door} exec {QUIN} "tmp/$1/door32.sys"\n')
        proc, master = on_pty([os.path.join(self.site.bbs, "quin32.sh"), "2"], self.site.bbs, base_env())
        try:
            caller = Caller(master)
            caller.wait_for(b"Want ANSI? [y/n]:")
            # F5 (the sysop's shell) and Alt-H (the status help) as a terminal sends them.
            caller.send(b"\x1b[15~\x1bh")
            caller.send(b"n\r")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r")
            caller.wait_for(b"[*]:>")
            caller.leave_through_partition_9()
            seen = caller.consumed
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)
        self.assertNotIn(b"Sec=", seen)
        log = read_log(self.site.door)
        self.assertIn("DOOR32.SYS comm type 0, handle 4: COM1 stays on stdio", log)
        self.assertIn("(DOOR32.SYS), caller dora Tester, line COM1", log)
        self.assertNotIn("program", log)

    def test_utf8_caller(self):
        # Envy passes the bytes through: a caller's UTF-8 terminal needs them as UTF-8.
        self.site.script("quin-utf8.sh",
                         f'DOORKIT_COM1=stdio,utf8,unclean QUIN_DIR={self.site.door} exec {QUIN} "tmp/$1/door.sys"\n')
        proc, master = on_pty([os.path.join(self.site.bbs, "quin-utf8.sh"), "2"], self.site.bbs, base_env())
        try:
            caller = Caller(master)
            caller.wait_for(b"Want ANSI? [y/n]:")
            caller.send(b"y\r")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r")
            caller.wait_for(b"[*]:>")
            menu = caller.consumed
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)
        text = menu.decode("utf-8")  # every byte of the menu's boxes is UTF-8
        self.assertTrue(any(ch in text for ch in "═║╔╗╚╝─│┌┐└┘█▀▄░▒▓"), text[:200])

    def test_errorlevel_through_a_wrapper(self):
        # Envy ignores the door's exit status: a wrapper that branches on it runs the door
        # without exec and acts on the status itself.
        self.site.script("game.sh", 'echo "THE GAME FOR NODE $1"\n')
        self.site.script("quin-branch.sh",
                         f'QUIN_DIR={self.site.door} {QUIN} "tmp/$1/door.sys"\n'
                         'case $? in\n'
                         f'70) exec {self.site.bbs}/game.sh "$1" ;;\n'
                         'esac\n')
        proc, master = on_pty([os.path.join(self.site.bbs, "quin-branch.sh"), "2"], self.site.bbs, base_env())
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.send(b"7\r")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r")
            caller.wait_for(b"THE GAME FOR NODE 2")
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)


class Synchronet(unittest.TestCase):
    """Native doors with LF-only drop files naming COM1 for every node, SIGHUP then SIGTERM when
    the caller hangs up. I/O method Standard: a pseudo-terminal; I/O method Socket: `%h` (the
    DOOR32.SYS handle) is a plain TCP connection to the board's relay, which runs telnet with the
    caller itself, and standard input and output are /dev/null. Both recipes name the line
    `,unclean`: the board never agrees BINARY with the caller."""

    def setUp(self):
        self.site = Site()
        self.node = os.path.join(self.site.bbs, "node1")
        write_lines(os.path.join(self.node, "DOOR.SYS"), door_sys("COM1:"), "\n")
        write_lines(os.path.join(self.node, "DOOR32.SYS"),
                    door32_sys(2, 9, bbs="Synchronet BBS for Linux  Version 3.22a"), "\n")

    def tearDown(self):
        self.site.close()

    def start(self):
        return on_pty([QUIN, os.path.join(self.node, "DOOR.SYS")], self.site.door,
                      base_env(DOORKIT_COM1="stdio,unclean"))

    def test_socket_door32(self):
        relay_end, door_end = socket.socketpair()
        proc = subprocess.Popen(with_fd(door_end.fileno(), ["/usr/bin/env", "DOORKIT_COM1=fd:9,unclean",
                                                            f"QUIN_DIR={self.site.door}", QUIN,
                                                            os.path.join(self.node, "DOOR32.SYS")], target=9),
                                cwd=self.site.bbs, env=base_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(door_end.fileno(),))
        door_end.close()
        try:
            caller = Caller(relay_end.fileno())
            caller.to_the_menu()
            # A plain line: no telnet command of the door's reaches the board's relay.
            self.assertNotIn(b"\xff", caller.consumed)
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            relay_end.close()
        self.assertIn("COM1 line: fd:9,unclean", read_log(self.site.door))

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


def with_fd(fd, argv, target=4):
    """argv run through a shell that hands fd on as descriptor target, as a BBS leaves the
    caller's socket open in the door."""
    return ["/bin/sh", "-c", f'exec "$@" {target}<&{fd}', "sh"] + argv


def wait_for_log(door_dir, text, seconds=10.0):
    end = time.time() + seconds
    log = ""
    while time.time() < end:
        try:
            log = read_log(door_dir)
        except FileNotFoundError:
            log = ""
        if text in log:
            return log
        time.sleep(0.05)
    raise AssertionError(f"{text!r} is not in the log: {log[-600:]!r}")


IAC_WILL = b"\xff\xfb"
IAC_DO_NAWS = b"\xff\xfd\x1f"
BINARY, ECHO, SGA = b"\x00", b"\x01", b"\x03"


class Magicka(unittest.TestCase):
    """Runs a native door as `SCRIPT NODE SOCKET` without changing directory, and writes
    node<N>/door.sys and node<N>/door32.sys with CR LF in its own directory. In stdio mode the
    caller is on a pseudo-terminal that is the door's standard input and output; in socket mode
    the caller's socket is open in the door as descriptor SOCKET (4 here)."""

    def setUp(self):
        self.site = Site()
        self.node = os.path.join(self.site.bbs, "node1")
        write_lines(os.path.join(self.node, "door.sys"), door_sys("COM1:", "Marta Caller"), "\r\n")
        write_lines(os.path.join(self.node, "door32.sys"), door32_sys(2, 4), "\r\n")
        # MagickaBBS does not change directory: the door starts wherever the BBS runs.
        self.cwd = self.site.top

    def tearDown(self):
        self.site.close()

    def test_stdio_with_a_wrapper(self):
        wrapper = self.site.script(
            "quin.sh",
            f'DOORKIT_COM1=stdio,unclean QUIN_DIR={self.site.door} DOORKIT_CONSOLE=socket '
            f'exec {QUIN} "{self.site.bbs}/node$1/door32.sys"\n')
        # MagickaBBS leaves the caller's socket open in the door, as the DOOR32.SYS names it.
        bbs_end, door_end = socket.socketpair()
        proc, master = on_pty(with_fd(door_end.fileno(), [wrapper, "1", "4"]), self.cwd, base_env(),
                              pass_fds=(door_end.fileno(),))
        door_end.close()
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            os.close(master)
            bbs_end.close()
        log = read_log(self.site.door)
        self.assertIn(f"pid {proc.pid}: COM1 line: stdio,unclean", log)
        self.assertIn("(DOOR32.SYS), caller Marta Caller, line COM1", log)

    def start_on_socket(self, wrapper_body):
        wrapper = self.site.script("quin.sh", wrapper_body)
        bbs_end, door_end = socket.socketpair()
        proc = subprocess.Popen(with_fd(door_end.fileno(), [wrapper, "1", "4"]), cwd=self.cwd,
                                env=base_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(door_end.fileno(),))
        door_end.close()
        return proc, bbs_end

    def test_socket_mode_with_doorkit_com1(self):
        proc, bbs_end = self.start_on_socket(
            f'DOORKIT_COM1=telnet:fd:$2 QUIN_DIR={self.site.door} exec {QUIN} "{self.site.bbs}/node$1/door.sys"\n')
        try:
            caller = Caller(bbs_end.fileno())
            caller.to_the_menu(enter=b"\r\n")
            caller.leave_through_partition_9(enter=b"\r\n")
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            bbs_end.close()

    def test_door32_with_no_settings(self):
        proc, bbs_end = self.start_on_socket(
            f'QUIN_DIR={self.site.door} exec {QUIN} "{self.site.bbs}/node$1/door32.sys"\n')
        try:
            caller = Caller(bbs_end.fileno())
            caller.wait_for(b"Want ANSI? [y/n]:")
            # The BBS has negotiated: the door offers echo and suppress-go-ahead not again, asks
            # for binary (the board may never have agreed it) and for the size.
            first = caller.consumed
            for option in (ECHO, SGA):
                self.assertNotIn(IAC_WILL + option, first)
            self.assertIn(IAC_WILL + BINARY, first)
            self.assertIn(IAC_DO_NAWS, first)
            caller.send(b"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0n\r\n")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r\n")
            caller.wait_for(b"[*]:>")
            caller.leave_through_partition_9(enter=b"\r\n")
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            bbs_end.close()
        log = read_log(self.site.door)
        self.assertIn("COM1 line: telnet:fd:4 (DOOR32.SYS)", log)
        self.assertIn("(DOOR32.SYS), caller Marta Caller, line COM1", log)


class Door32Handles(unittest.TestCase):
    """What a DOOR32.SYS handle gives besides a socket: a terminal for comm type 1 is a serial
    line; a handle of the wrong kind leaves the caller on standard input and output, logged."""

    def setUp(self):
        self.site = Site()
        self.drop = os.path.join(self.site.bbs, "node1", "door32.sys")

    def tearDown(self):
        self.site.close()

    def test_type_1_on_a_terminal(self):
        write_lines(self.drop, door32_sys(1, 4), "\r\n")
        master, slave = os.openpty()
        proc = subprocess.Popen(with_fd(slave, [QUIN, self.drop]), cwd=self.site.door, env=base_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(slave,))
        os.close(slave)
        try:
            caller = Caller(master)
            caller.to_the_menu()
            os.close(master)  # the caller hangs up
            master = None
            self.assertEqual(wait_exit(proc, 20), 1)
        finally:
            if master is not None:
                os.close(master)
        self.assertIn("COM1 line: fd:4 (DOOR32.SYS)", read_log(self.site.door))

    def test_wrong_kind_stays_on_stdio(self):
        write_lines(self.drop, door32_sys(2, 4), "\r\n")
        r, w = os.pipe()
        try:
            proc, master = on_pty(with_fd(r, [QUIN, self.drop]), self.site.door, base_env(), pass_fds=(r,))
        finally:
            os.close(r)
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)
            os.close(w)
        self.assertIn("DOOR32.SYS comm type 2, handle 4: the handle is a pipe, not a socket; COM1 stays on "
                      "stdio", read_log(self.site.door))


class Enigma(unittest.TestCase):
    """Runs the door's `cmd` with `args` in the directory of `cmd`, with its `env:` as the whole
    environment (no PATH unless it says so). In both io modes the door's standard input and
    output are a pseudo-terminal: in stdio mode the caller's, in socket mode one the BBS never
    reads, while the caller is on a TCP port of the BBS's that the door connects to. The drop
    file is drop/node<N>/DORINFO<x>.DEF; a hang-up is SIGHUP, and the drop file is deleted when
    the door has ended."""

    def setUp(self):
        self.site = Site()
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "QUIN_DIR": self.site.door,
                    "DOORKIT_CONSOLE": "socket", "DOORKIT_COM1": "stdio,unclean"}

    def tearDown(self):
        self.site.close()

    def drop(self, node, lines=None, name=None):
        path = os.path.join(self.site.bbs, "drop", f"node{node}", name or enigma_dorinfo_name(node))
        write_lines(path, lines or enigma_dorinfo(), "\r\n")
        return path

    def run_stdio(self, drop):
        proc, master = on_pty([QUIN, drop], os.path.dirname(QUIN), self.env)
        try:
            caller = Caller(master)
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)
        os.remove(drop)
        return proc

    def test_stdio(self):
        self.assertEqual([enigma_dorinfo_name(n) for n in (1, 9, 10, 11)],
                         ["DORINFO1.DEF", "DORINFO9.DEF", "DORINFO0.DEF", "DORINFOa.DEF"])
        proc = self.run_stdio(self.drop(3))
        self.assertIn(f"node 3 pid {proc.pid}: start:", read_log(self.site.door))

    def test_stdio_door32(self):
        self.run_stdio(self.drop(1, door32_sys(2, -1, "115200", "Some Board", "John Caller",
                                               "Joe Tester"), "door32.sys"))
        log = read_log(self.site.door)
        self.assertIn("DOOR32.SYS comm type 2, handle -1: COM1 stays on stdio,unclean, as "
                      "DOORKIT_COM1 says", log)

    def test_stdio_door_sys(self):
        # dropFileType: DOOR, the 52-line form with the real name on line 10.
        lines = door_sys("COM1:", "John Caller") + ["01/01/70", "/enigma", "/enigma", "Sys Op", "sysop",
                                                    "00:00", "Y", "Y", "N", "7", "0", "01/01/70", "12:00",
                                                    "12:00", "0", "99", "0", "0", "", "0", "0"]
        self.assertEqual(len(lines), 52)
        proc = self.run_stdio(self.drop(1, lines, "DOOR.SYS"))
        self.assertIn(f"pid {proc.pid}: start: drop file {self.site.bbs}/drop/node1/DOOR.SYS (DOOR.SYS), caller John Caller",
                      read_log(self.site.door))

    def test_hang_up_is_sighup(self):
        drop = self.drop(2)
        proc, master = on_pty([QUIN, drop], os.path.dirname(QUIN), self.env)
        try:
            Caller(master).to_the_menu()
            proc.send_signal(signal.SIGHUP)
            self.assertEqual(wait_exit(proc, 5), 1)
        finally:
            os.close(master)
        os.remove(drop)
        self.assertIn(f"pid {proc.pid}: end:", read_log(self.site.door))

    def run_socket(self, drop):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        wrapper = os.path.join(self.site.door, "quin-enigma.sh")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nDOORKIT_COM1=tcp:127.0.0.1:$2,unclean exec {QUIN} "$1"\n')
        os.chmod(wrapper, 0o755)
        # The pseudo-terminal nobody reads: ENiGMA's side of it stays open and silent.
        # In socket mode the wrapper names the line; the menu's env: has no DOORKIT_COM1.
        env = {k: v for k, v in self.env.items() if k != "DOORKIT_COM1"}
        proc, master = on_pty([wrapper, drop, str(port)], self.site.door, env)
        listener.settimeout(10)
        try:
            conn, _ = listener.accept()
        finally:
            listener.close()
        try:
            caller = Caller(conn.fileno())
            caller.to_the_menu()
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            conn.close()
            os.close(master)
        os.remove(drop)
        return proc

    def test_socket(self):
        proc = self.run_socket(self.drop(10))
        self.assertIn(f"node 0 pid {proc.pid}: start:", read_log(self.site.door))

    def test_socket_door32(self):
        self.run_socket(self.drop(1, door32_sys(2, -1, "115200", "Some Board", "John Caller",
                                                "Joe Tester"), "door32.sys"))
        self.assertIn("COM1 stays on tcp:127.0.0.1:", read_log(self.site.door))


class Wwiv(unittest.TestCase):
    """A chain in WWIV's default exec mode: `/bin/bash -c COMMAND` in the BBS's directory with no
    pseudo-terminal, the board's own standard input and output (no caller there), the caller's
    telnet socket open as descriptor %H (6 here), and an LF-only DOOR.SYS whose port line is
    COM1 without the colon. WWIV neither reads the exit status nor signals the door at hang-up."""

    def setUp(self):
        self.site = Site()
        self.drop = os.path.join(self.site.bbs, "e", "1", "temp", "door.sys")
        write_lines(self.drop, door_sys("COM1"), "\n")
        self.wrapper = self.site.script("quin-wwiv.sh", f'QUIN_DIR={self.site.door} exec {QUIN} "$1"\n')

    def tearDown(self):
        self.site.close()

    def start(self):
        bbs_end, door_end = socket.socketpair()
        command = f"DOORKIT_COM1=telnet:fd:%H {self.wrapper} %R".replace("%H", "6").replace("%R", self.drop)
        proc = subprocess.Popen(["/bin/bash", "-c", f"exec 6<&{door_end.fileno()}; {command}"],
                                cwd=self.site.bbs, env=base_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(door_end.fileno(),))
        door_end.close()
        return proc, bbs_end

    def test_to_errorlevel_0(self):
        proc, caller_end = self.start()
        try:
            caller = Caller(caller_end.fileno())
            caller.to_the_menu(enter=b"\r\0")  # inetutils telnet's Enter
            caller.leave_through_partition_9(enter=b"\r\0")
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            caller_end.close()
        self.assertIn("COM1 line: telnet:fd:6", read_log(self.site.door))

    def test_hang_up_ends_the_door(self):
        proc, caller_end = self.start()
        try:
            Caller(caller_end.fileno()).to_the_menu(enter=b"\r\0")
        finally:
            caller_end.close()  # the caller hangs up; WWIV sends no signal
        self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 1)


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


class ConsoleUnderABbs(unittest.TestCase):
    """DOORKIT_CONSOLE=socket under a BBS that runs the door without XDG_RUNTIME_DIR: the door
    listens in /tmp/quin-UID/, and `quin-console --list` from a sysop's shell that has
    XDG_RUNTIME_DIR set finds it there."""

    def test_list_finds_a_door_started_without_xdg_runtime_dir(self):
        site = Site()
        try:
            drop = os.path.join(site.bbs, "node1", "door32.sys")
            write_lines(drop, door32_sys(0, 4, real="Listed Caller"), "\r\n")
            env = base_env(QUIN_DIR=site.door, DOORKIT_CONSOLE="socket")
            env.pop("XDG_RUNTIME_DIR", None)
            env.pop("TMPDIR", None)
            proc, master = on_pty([QUIN, drop], site.bbs, env)
            try:
                caller = Caller(master)
                caller.wait_for(b"Want ANSI? [y/n]:")
                wait_for_log(site.door, "consoles may attach at")
                shell_env = dict(os.environ, XDG_RUNTIME_DIR=site.top)
                shell_env.pop("TMPDIR", None)
                listing = subprocess.run([CONSOLE, "--list"], env=shell_env, capture_output=True,
                                         text=True, timeout=10)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertRegex(listing.stdout, rf"Listed Caller .*/tmp/quin-{os.getuid()}/node1-com1-{proc.pid}\.sock")
                caller.send(b"n\r")
                caller.wait_for(b"Press (Enter) to continue:")
                caller.send(b"\r")
                caller.wait_for(b"[*]:>")
                caller.leave_through_partition_9()
                self.assertEqual(wait_exit(proc, 10), 0)
            finally:
                os.close(master)
        finally:
            site.close()


class WhenItDoesNotStart(unittest.TestCase):
    """The traces a sysop gets when the door does not start under a board that clears the
    screen at once: standard error (the BBS's log), the door's log, the path as the BBS gave it."""

    def setUp(self):
        self.site = Site()

    def tearDown(self):
        self.site.close()

    def run_door(self, args, cwd, **env):
        return subprocess.run([QUIN] + args, cwd=cwd, env=base_env(**env), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=20)

    def test_unenterable_quin_dir(self):
        start = os.path.join(self.site.bbs, "node1")
        write_lines(os.path.join(start, "door.sys"), door_sys("COM1:"), "\r\n")
        missing = os.path.join(self.site.top, "no-such-dir")
        r = self.run_door(["door.sys"], start, QUIN_DIR=missing)
        self.assertEqual(r.returncode, 1)
        said = f"Cannot enter the door's directory QUIN_DIR={missing}: No such file or directory"
        self.assertIn(said.encode(), r.stdout)
        self.assertIn(b"quin: " + said.encode(), r.stderr)
        self.assertIn(said, read_log(start))
        # QUIN_LOG names another log.
        other = os.path.join(self.site.top, "elsewhere.log")
        self.run_door(["door.sys"], start, QUIN_DIR=missing, QUIN_LOG=other)
        with open(other) as f:
            self.assertIn(said, f.read())

    def test_opening_errors_show_the_path_as_given(self):
        drop = os.path.join(self.site.bbs, "tmp", "2", "door.sys")
        r = self.run_door([drop], self.site.door)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, f"Error opening system file -> {drop}".encode())
        chain = os.path.join(self.site.bbs, "chain.txt")
        r = self.run_door([chain], self.site.door)
        self.assertEqual((r.returncode, r.stdout), (1, f"Unknown BBS file type     -> {chain}".encode()))

    def test_damaged_door32_is_refused_with_its_line(self):
        drop = os.path.join(self.site.bbs, "node1", "door32.sys")
        write_lines(drop, door32_sys(2, 4)[:8], "\r\n")
        r = self.run_door([drop], self.site.door)
        self.assertEqual((r.returncode, r.stdout), (1, f"Error reading system file -> {drop}".encode()))
        self.assertIn(f"DOOR32.SYS {drop} refused: it has 8 lines, line 9 (minutes left) is missing",
                      read_log(self.site.door))
        write_lines(drop, door32_sys(2, "four"), "\r\n")
        r = self.run_door([drop], self.site.door)
        self.assertEqual(r.returncode, 1)
        self.assertIn(f'DOOR32.SYS {drop} refused: line 2 (handle) holds no number: "four"',
                      read_log(self.site.door))

    def test_com9_says_the_door_cannot_reach_the_caller(self):
        drop = os.path.join(self.site.bbs, "node1", "DOOR.SYS")
        write_lines(drop, door_sys("COM9:"), "\r\n")
        proc, master = on_pty([QUIN, drop], self.site.door, base_env())
        try:
            log = wait_for_log(self.site.door, "start:")
            proc.send_signal(signal.SIGTERM)
            wait_exit(proc, 10)
        finally:
            os.close(master)
        self.assertIn('drop file port line "COM9:" names COM9: the door has no line there and cannot reach '
                      'the caller', log)
        self.assertIn("line COM9, which the door cannot reach (no caller)", log)
        self.assertNotIn("UART 0h", log)


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
