"""Downloads through the built door end to end: a caller picks the download partition and a
protocol, the door runs `dsz` on its COM line, and lrzsz's receiver on the caller's side gets
the file. Over a raw TCP listen: line, a telnet:listen: line, a pseudo-terminal and a stdio
launch (the door's standard input and output a socket, as a BBS runs a native door). The file
is 1 MiB holding every byte value, so 0FFh (doubled on telnet) and the ZMODEM escapes all
occur, and it is compared byte for byte. C-Kermit (when installed) receives 1 MiB of random
bytes over a telnet line with its own telnet client and lrzsz's rz, whole, and with rz's
retries counted. Also: a receiver that cancels (the door goes on with
"Transfer aborted!"), and a caller who hangs up mid-transfer (the door ends with carrier lost
and leaves no process of the driver behind).

The driver is a stand-in `dsz` placed in the door's directory: a small script that runs
lrzsz's `sz` with the protocol and file names of the door's command line. Set QUIN_DSZ to the
path of another driver to run these cases against it instead."""
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import termios
import threading
import time
import unittest

from callers import alive

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0
# The driver's end after a transfer, which rz has already seen complete.
TRANSFER_SECONDS = 15.0


def read_line(stream, seconds=EXPECT_SECONDS):
    """The next line of a program's output that nothing has read from yet, or "" when none
    came within the time given."""
    if not select.select([stream], [], [], seconds)[0]:
        return ""
    return stream.readline().decode(errors="replace")

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
SAMPLES = os.environ["QUIN_SAMPLES"]
OTHER_DSZ = os.environ.get("QUIN_DSZ", "")
RZ = shutil.which("rz")
# C-Kermit's run is a test of its own (QUIN_KERMIT set): its retries make it slow.
KERMIT = shutil.which("kermit") if os.environ.get("QUIN_KERMIT") else None

DOOR_SYS = ["COM1:", "38400", "8", "1", "0", "Y", "N", "N", "N", "TEST CALLER", "TOWN", "555-0100",
            "555-0101", "PW", "110", "1", "09-19-92", "3600", "60", "GR", "23", "N", "1", "1",
            "12-31-99", "1", "Z", "0", "0", "0", "1000"]

# The door's command line: portx 3F8,4 pB4096 pa3000 handshake cts sz|sb|sx [-k] FILE...
STAND_IN_DSZ = """#!/bin/sh
echo $$ > dsz.pid
while [ $# -gt 0 ]; do
  case "$1" in sz|sb|sx) proto=$1; shift; break ;; esac
  shift
done
k=""
if [ "$1" = "-k" ]; then k=--1k; shift; fi
case "$proto" in
  sz) exec sz -q $k "$@" ;;
  sb) exec sz --ymodem -q $k "$@" ;;
  sx) exec sz --xmodem -q $k "$@" ;;
esac
echo "dsz: no protocol in: $*" >&2
exit 2
"""

DATA = bytes((i * 7 + i // 256) & 0xFF for i in range(1 << 20))
FILE_NAME = "SAMPLE.ZIP"  # the sample configuration's download partition (4) sends this file


def make_board():
    d = tempfile.mkdtemp(prefix="quin-dl-")
    for name in os.listdir(SAMPLES):
        if name.endswith((".ANS", ".ASC")):
            shutil.copy(os.path.join(SAMPLES, name), d)
    subprocess.run([MKCFG, os.path.join(SAMPLES, "quin.cfg"), d], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in DOOR_SYS).encode())
    with open(os.path.join(d, FILE_NAME), "wb") as f:
        f.write(DATA)
    dsz = os.path.join(d, "dsz")
    with open(dsz, "w") as f:
        if OTHER_DSZ:
            # The other driver under the same name, its process id left where the tests look.
            f.write(f'#!/bin/sh\necho $$ > dsz.pid\nexec "{os.path.abspath(OTHER_DSZ)}" "$@"\n')
        else:
            f.write(STAND_IN_DSZ)
    os.chmod(dsz, stat.S_IRWXU)
    return d


class Telnet:
    """The client's half of the telnet protocol, just enough for a caller: commands and
    negotiation taken out of what the server sends (never answered), 0FFh doubled going out."""

    def __init__(self):
        self.state = 0  # 0 data, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT, 3 in SB, 4 SB IAC

    def decode(self, data):
        out = bytearray()
        i = 0
        while i < len(data):
            if self.state == 0:  # plain data up to the next IAC, in one piece
                j = data.find(b"\xff", i)
                if j < 0:
                    out += data[i:]
                    break
                out += data[i:j]
                self.state = 1
                i = j + 1
                continue
            b = data[i]
            i += 1
            if self.state == 1:
                if b == 0xFF:
                    out.append(b)
                    self.state = 0
                elif b in (0xFB, 0xFC, 0xFD, 0xFE):
                    self.state = 2
                elif b == 0xFA:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.state = 0
            elif self.state == 3:
                self.state = 4 if b == 0xFF else 3
            else:
                self.state = 0 if b == 0xF0 else 3
        return bytes(out)

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")


class Caller:
    """The caller's end of the line: reads what the door sends, types, and hands the line to a
    receiver program. fd is a socket or a pseudo-terminal."""

    def __init__(self, fd, telnet=False):
        self.fd = fd
        self.telnet = Telnet() if telnet else None
        self.seen = b""

    def _read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise EOFError("the door closed the line")
        return self.telnet.decode(data) if self.telnet else data

    def expect(self, text, seconds=EXPECT_SECONDS):
        needle = text.encode()
        end = time.time() + seconds
        while needle not in self.seen:
            if time.time() > end:
                raise AssertionError(f"{text!r} did not come; the caller has seen:\n{self.seen[-600:]!r}")
            self.seen += self._read(0.1)
        self.seen = self.seen[self.seen.index(needle) + len(needle):]

    def type(self, text):
        data = text.encode()
        os.write(self.fd, Telnet.encode(data) if self.telnet else data)

    def to_download(self, choice, begin=True):
        """Through the sign-on to the download partition, then the protocol choice; with begin,
        the Enter that starts the transfer too."""
        self.expect("Want ANSI? [y/n]:")
        self.type("n\r")
        self.expect("Press (Enter) to continue:")
        self.type("\r")
        self.expect("Your choice [*]:>")
        self.type("4\r")
        self.expect("Enter protocol choice: ")
        self.type(f"{choice}\r")
        self.expect("Press <ENTER> to begin.")
        if begin:
            self.type("\r")

    def receive(self, rz_args, into, replies=None, timeout=60):
        """Runs rz on the line until it ends, through a relay (speaking telnet on a telnet line,
        as a telnet client would) that also keeps what the door sent last: rz reads ahead, and
        the door's text after the transfer would otherwise be lost with it. replies, when given,
        changes each piece rz sends before it goes out. Returns rz's exit status and its
        standard error."""
        ours, theirs = socket.socketpair()
        rz = subprocess.Popen([RZ] + rz_args, cwd=into, stdin=theirs, stdout=theirs,
                              stderr=subprocess.PIPE)
        theirs.close()
        tail = bytearray()  # what came after rz ended is the door's text, read by the relay

        def relay():
            # Until rz has closed its end: its last reply (a batch's final ACK) still goes out.
            while True:
                r, _, _ = select.select([self.fd, ours], [], [], 0.05)
                try:
                    if ours in r:
                        data = ours.recv(65536)
                        if not data:
                            return
                        if replies:
                            data = replies(data)
                        os.write(self.fd, Telnet.encode(data) if self.telnet else data)
                    if self.fd in r:
                        data = os.read(self.fd, 65536)
                        if not data:
                            return
                        if self.telnet:
                            data = self.telnet.decode(data)
                        tail.extend(data)
                        del tail[:-4096]
                        if rz.poll() is None:
                            ours.sendall(data)
                except OSError:
                    return

        t = threading.Thread(target=relay)
        t.start()
        err = rz.communicate(timeout=timeout)[1]
        t.join()
        ours.close()
        self.seen = bytes(tail)
        return rz.returncode, err


def wait_listening(door):
    """The address a listen: line prints on standard error."""
    line = read_line(door.stderr)
    assert "is listening on" in line, line
    return int(line.split()[-1])


class Door:
    """The built door on one line kind, with a connected caller; sysop_env is what the sysop
    adds to the door's environment (it wins over the test's own settings)."""

    def __init__(self, kind, board, sysop_env=None):
        self.kind = kind
        env = dict(os.environ, DOORKIT_CONSOLE="none")
        env.pop("DOORKIT_COM1", None)
        self.peer = None
        stdin = subprocess.DEVNULL
        stdout = subprocess.DEVNULL
        if kind in ("tcp", "telnet"):
            env["DOORKIT_COM1"] = ("telnet:" if kind == "telnet" else "") + "listen:127.0.0.1:0"
        elif kind == "pty":
            env["DOORKIT_COM1"] = "pty"
        else:  # stdio: the door's standard input and output are one end of a socket pair
            self.peer, door_end = socket.socketpair()
            stdin = stdout = door_end
        env.update(sysop_env or {})
        self.proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=stdin,
                                     stdout=stdout, stderr=subprocess.PIPE)
        if kind == "stdio":
            door_end.close()
            self.caller = Caller(self.peer.fileno())
        elif kind == "pty":
            line = read_line(self.proc.stderr)
            assert "pseudo-terminal" in line, line
            fd = os.open(line.split()[-1], os.O_RDWR | os.O_NOCTTY)
            import tty
            # TCSANOW: the default TCSAFLUSH would throw away what the door already sent.
            tty.setraw(fd, termios.TCSANOW)
            self.caller = Caller(fd)
        else:
            port = wait_listening(self.proc)
            self.peer = socket.create_connection(("127.0.0.1", port))
            self.caller = Caller(self.peer.fileno(), telnet=kind == "telnet")

    def hang_up(self):
        if self.peer:
            self.peer.shutdown(socket.SHUT_RDWR)
            self.peer.close()
        else:
            os.close(self.caller.fd)
        self.peer = None
        self.caller = None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()
        if self.peer:
            self.peer.close()
        elif self.caller:
            os.close(self.caller.fd)


@unittest.skipUnless(RZ, "no lrzsz")
class Downloads(unittest.TestCase):
    def setUp(self):
        self.board = make_board()
        self.into = tempfile.mkdtemp(prefix="quin-rz-")
        self.door = None

    def tearDown(self):
        if self.door:
            self.door.close()
        shutil.rmtree(self.board, ignore_errors=True)
        shutil.rmtree(self.into, ignore_errors=True)

    def download(self, kind, choice, rz_args, received_name=FILE_NAME):
        self.door = Door(kind, self.board)
        caller = self.door.caller
        caller.to_download(choice)
        t0 = time.time()
        rc, err = caller.receive(rz_args, self.into)
        took = time.time() - t0
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        with open(os.path.join(self.into, received_name), "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(DATA))
        self.assertTrue(got == DATA, "the received file differs")
        caller.expect("Transfer complete!", seconds=TRANSFER_SECONDS)
        caller.expect("Press (Enter) to continue:")
        caller.type("\r")
        caller.expect("Your choice [*]:>")
        caller.type("9\r")
        self.assertEqual(self.door.proc.wait(timeout=15), 0)
        return took

    def test_zmodem_on_every_line_kind(self):
        for kind in ("tcp", "telnet", "pty", "stdio"):
            with self.subTest(kind=kind):
                took = self.download(kind, 1, ["-q"])
                self.assertLess(took, 20, "a transfer that waited for a lost last byte")
                self.door.close()
                self.door = None
                os.unlink(os.path.join(self.into, FILE_NAME))

    def test_door_waits_without_timer_slack(self):
        # Every wait of the door ends on a deadline of tens of microseconds (a caller's key comes
        # through the UART's character time-out): the kernel's default slack (50 us) would make
        # each key that much later, the Enter that starts a download too.
        self.door = Door("tcp", self.board)
        self.door.caller.to_download(1, begin=False)
        with open(f"/proc/{self.door.proc.pid}/timerslack_ns") as f:
            self.assertLessEqual(int(f.read()), 1000)

    def test_ymodem_and_xmodem_on_stdio_get_the_receivers_replies(self):
        # The door reads none of the line while the driver runs: each block's reply reaches sz.
        for choice, rz_args, name in ((3, ["--ymodem", "-q"], FILE_NAME),
                                      (5, ["--xmodem", "-q", "GOT.BIN"], "GOT.BIN")):
            with self.subTest(choice=choice):
                self.download("stdio", choice, rz_args, name)
                self.door.close()
                self.door = None

    def test_ymodem_over_telnet(self):
        self.download("telnet", 3, ["--ymodem", "-q"])

    def test_receiver_that_cancels_leaves_the_door_going(self):
        self.door = Door("tcp", self.board)
        caller = self.door.caller
        caller.to_download(1)
        caller.expect("**\x18B00")  # the sender's first header: the receiver cancels
        caller.type("\x18" * 10 + "\b" * 10)
        caller.expect("Transfer aborted!", seconds=30)
        caller.expect("Press (Enter) to continue:")
        caller.type("\r")
        caller.expect("Your choice [*]:>")
        caller.type("9\r")
        self.assertEqual(self.door.proc.wait(timeout=15), 0)

    def test_caller_hanging_up_mid_transfer_ends_driver_and_door(self):
        # The caller hangs up on each kind of line; or the BBS sends the door SIGTERM.
        for kind, how in (("tcp", "hang up"), ("pty", "hang up"), ("stdio", "hang up"),
                          ("tcp", "SIGTERM"), ("stdio", "SIGTERM")):
            with self.subTest(kind=kind, how=how):
                self.door = Door(kind, self.board)
                self.door.caller.to_download(1)
                self.door.caller.expect("**\x18B00")
                with open(os.path.join(self.board, "dsz.pid")) as f:
                    pid = int(f.read())
                t0 = time.time()
                if how == "SIGTERM":
                    self.door.proc.send_signal(signal.SIGTERM)
                else:
                    self.door.hang_up()
                self.assertEqual(self.door.proc.wait(timeout=20), 1, "the session ended: errorlevel 1")
                took = time.time() - t0
                self.assertLess(took, 15)
                time.sleep(0.1)
                self.assertFalse(alive(pid), "the transfer program outlived the door")
                self.door.close()
                self.door = None
                os.unlink(os.path.join(self.board, "dsz.pid"))


# C-Kermit's script: through the menu to a ZMODEM download, which its receive command takes with
# lrzsz's rz, then out of the door.
KERMIT_SCRIPT = """set exit warning off
set host 127.0.0.1 {port} /telnet
if fail exit 3
set protocol zmodem
set input timeout proceed
input 15 "Want ANSI? [y/n]:"
if fail exit 4
output n\\13
input 15 "Press (Enter) to continue:"
output \\13
input 15 "Your choice [*]:>"
output 4\\13
input 15 "Enter protocol choice: "
output 1\\13
input 15 "Press <ENTER> to begin."
output \\13
receive
if fail exit 5
; the door's prompt may have gone to rz with the end of the transfer: wait for it briefly
input 3 "Press (Enter) to continue:"
output \\13
input 15 "Your choice [*]:>"
output 9\\13
exit 0
"""


@unittest.skipUnless(RZ and KERMIT, "no C-Kermit or lrzsz, or QUIN_KERMIT not set")
class KermitDownload(unittest.TestCase):
    """C-Kermit's own telnet client receiving 1 MiB of random bytes through the door, dsz and
    lrzsz's sz, with lrzsz's rz behind Kermit. The file must arrive whole. It does not arrive
    clean: Kermit's relay to rz (C-Kermit 10.0 beta 08) hands rz one stray byte (a NUL or a
    stale one) for every doubled 0FFh it takes out of the telnet stream, at the end of the
    piece it read, so every piece holding a 0FFh costs rz a "Bad CRC" and a resend. sz never
    escapes 0FFh; dsz, told by the door that the line is a telnet line, sends it as ZMODEM's
    ZDLE 'm' and puts no 0FFh on the wire, so rz sees no "Bad CRC". Kermit also keeps the end
    of a fast stream in its own buffer until more comes from the network (rz then waited for its
    10 s time-out once a run): dsz nudges it with an XON when sz pauses."""

    @classmethod
    def setUpClass(cls):
        global DATA
        kept = DATA
        DATA = os.urandom(1 << 20)
        board = make_board()
        into = tempfile.mkdtemp(prefix="quin-kermit-")
        cls.addClassCleanup(shutil.rmtree, board, True)
        cls.addClassCleanup(shutil.rmtree, into, True)
        DATA, data = kept, DATA
        env = dict(os.environ, DOORKIT_CONSOLE="none", DOORKIT_COM1="telnet:listen:127.0.0.1:0")
        door = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(door.stderr.close)
        cls.addClassCleanup(lambda: door.poll() is None and door.kill() or door.wait())
        script = os.path.join(into, "get.ksc")
        with open(script, "w") as f:
            f.write(KERMIT_SCRIPT.format(port=wait_listening(door)))
        # Kermit runs its receiver only on a terminal of its own.
        import pty
        master, slave = pty.openpty()
        kermit = subprocess.Popen([KERMIT, "-Y", "-C", "take " + script], cwd=into, stdin=slave,
                                  stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        cls.addClassCleanup(lambda: kermit.poll() is None and kermit.kill() or kermit.wait())
        cls.addClassCleanup(os.close, master)
        shown = bytearray()
        end = time.time() + 150
        while kermit.poll() is None and time.time() < end:
            if select.select([master], [], [], 0.2)[0]:
                try:
                    shown += os.read(master, 65536)
                except OSError:
                    pass
        cls.status = kermit.wait(timeout=5)
        cls.shown = bytes(shown).decode(errors="replace")
        # rz's "Retry N: Bad CRC", "Retry N: Garbage count exceeded", "Retry N: TIMEOUT" ...
        cls.retries = cls.shown.count("Retry ")
        try:
            with open(os.path.join(into, FILE_NAME), "rb") as f:
                cls.whole = f.read() == data
        except OSError:
            cls.whole = False
        cls.door_status = door.wait(timeout=15)
        with open(os.path.join(board, "quin.log"), errors="replace") as f:
            cls.log = f.read()

    def test_random_mebibyte_over_telnet_arrives_whole(self):
        self.assertEqual(self.status, 0, self.shown[-1500:])
        self.assertTrue(self.whole, "the received file differs")
        self.assertEqual(self.door_status, 0)

    def test_random_mebibyte_over_telnet_without_a_bad_crc(self):
        self.assertEqual(self.shown.count("Bad CRC"), 0, self.shown[-1500:])
        self.assertIn("sent as ZDLE 'm'", self.log)

    def test_random_mebibyte_over_telnet_without_retries(self):
        self.assertEqual(self.retries, 0, f"rz behind Kermit retried {self.retries} times")


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
