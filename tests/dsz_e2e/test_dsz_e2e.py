"""dsz end to end. The built dsz runs as the door runs it (the option string of a protocol
choice and a DOS name through the drive map) with its standard input and output on one end of a
socket pair; lrzsz's receiver, in a scratch directory, has the other end. Every protocol the
door offers sends a file of 1 MiB that holds every byte value (so 0xFF and the bytes ZMODEM
escapes all occur), compared byte for byte; then a receiver that aborts, one that already has
the file, a missing sz, a caller who hangs up mid-transfer, a file that cannot be read, a name that matches
nothing, and a local session. On the lines dsz relays sz's output: where its XON goes when sz
pauses, relays that are not binary-clean, 0FFh left to the telnet layer; and what sz leaves
running in its process group."""
import os
import pty
import random
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

DSZ = os.environ["DSZ"]
RZ = os.environ.get("RZ", "rz")
DOOR_OPTIONS = "portx 3F8,4 pB4096 pa3000 handshake cts"


def fixture_bytes():
    """1 MiB: every byte value in runs and in a seeded random half."""
    rng = random.Random(18)
    return bytes(range(256)) * 2048 + rng.randbytes(512 * 1024)


def dsz_argv(tail, one_argument=False):
    """dsz with the door's command tail, split at blanks as the door's runner passes it, or
    as one argument."""
    return [DSZ, tail] if one_argument else [DSZ] + tail.split()


def run_pair(argv, receiver, cwd, env=None, timeout=120):
    """dsz (argv) and a receiver (argv, or a function given the socket) on a socket pair.
    Returns dsz's exit status, its standard error, and the receiver's exit status."""
    mine, theirs = socket.socketpair()
    err = tempfile.TemporaryFile()
    dsz = subprocess.Popen(argv, stdin=mine, stdout=mine, stderr=err, env=env)
    mine.close()
    if callable(receiver):
        t = threading.Thread(target=receiver, args=(theirs,))
        t.start()
        status = dsz.wait(timeout)
        t.join(timeout)
        theirs.close()
        receiver_status = None
    else:
        rcv = subprocess.Popen(receiver, stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL, cwd=cwd)
        theirs.close()
        status = dsz.wait(timeout)
        receiver_status = rcv.wait(timeout)
    err.seek(0)
    text = err.read().decode(errors="replace")
    err.close()
    if os.environ.get("DSZ_E2E_VERBOSE"):
        print(f"\n{argv[1:]}:\n{text}")
    return status, text, receiver_status


def rz_behind_a_relay(args, cwd, wire=None, mangle=None):
    """A receiver for run_pair: rz (args, in cwd) behind a relay that keeps what dsz sent in wire
    and, with mangle(data, state), hands rz that data changed as a relay that is not binary-clean
    would (state: a dict kept from one piece to the next)."""
    def receiver(sock):
        near, far = socket.socketpair()
        rz = subprocess.Popen(args, stdin=far, stdout=far, stderr=subprocess.DEVNULL, cwd=cwd)
        far.close()
        state = {}
        ends = {sock: near, near: sock}
        open_ends = [sock, near]
        while open_ends:
            for r in select.select(open_ends, [], [], 30)[0]:
                try:
                    data = r.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    open_ends.remove(r)
                    try:
                        ends[r].shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                if r is sock:
                    if wire is not None:
                        wire.extend(data)
                    if mangle:
                        data = mangle(data, state)
                try:
                    ends[r].sendall(data)
                except OSError:
                    pass
        near.close()
        rz.wait(30)
    return receiver


class DszEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = fixture_bytes()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dsz-e2e-")
        os.chmod(self.tmp, 0o755)
        self.drive = os.path.join(self.tmp, "drive_c")
        os.makedirs(os.path.join(self.drive, "files"))
        with open(os.path.join(self.drive, "files", "big.bin"), "wb") as f:
            f.write(self.data)
        self.inbox = os.path.join(self.tmp, "inbox")
        os.mkdir(self.inbox)
        self.env = dict(os.environ, DOORKIT_DRIVE_C=self.drive)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def received(self, name="big.bin"):
        with open(os.path.join(self.inbox, name), "rb") as f:
            return f.read()

    def test_every_protocol_of_the_door_sends_the_file_intact(self):
        rows = [  # the protocol command and lrzsz's receiver for it
            ("sz", [RZ]),
            ("sz -k", [RZ]),
            ("sb", [RZ, "--ymodem"]),
            ("sb -k", [RZ, "--ymodem"]),
            ("sx", [RZ, "--xmodem", "big.bin"]),
            ("sx -k", [RZ, "--xmodem", "big.bin"]),
        ]
        for i, (command, receiver) in enumerate(rows):
            with self.subTest(command=command):
                for name in os.listdir(self.inbox):
                    os.unlink(os.path.join(self.inbox, name))
                # The sysop's name in another case than the host file's.
                tail = f"{DOOR_OPTIONS} {command} C:\\FILES\\BIG.BIN"
                status, err, receiver_status = run_pair(dsz_argv(tail, one_argument=i % 2 == 1),
                                                        receiver, self.inbox, self.env)
                self.assertEqual(status, 0, err)
                self.assertEqual(receiver_status, 0)
                self.assertTrue(self.received() == self.data, "the received file differs")
                self.assertIn("dsz: sent 1 file(s)", err)

    def test_on_a_telnet_line_zmodem_puts_no_0ffh_on_the_wire(self):
        """DSZ_TELNET=1: ZMODEM's 0FFh go out as ZDLE 'm', which rz decodes; YMODEM passes as
        sz writes it. The receiver is rz behind a relay that records what dsz sent."""
        env = dict(self.env, DSZ_TELNET="1")
        for command, args, escaped in [("sz", [RZ], True), ("sb", [RZ, "--ymodem"], False)]:
            with self.subTest(command=command):
                for name in os.listdir(self.inbox):
                    os.unlink(os.path.join(self.inbox, name))
                wire = bytearray()
                status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} {command} C:\\FILES\\BIG.BIN"),
                                          rz_behind_a_relay(args, self.inbox, wire), self.inbox, env)
                self.assertEqual(status, 0, err)
                self.assertTrue(self.received() == self.data, "the received file differs")
                if escaped:
                    self.assertNotIn(0xFF, wire)
                    self.assertIn(b"\x18m", wire)
                    self.assertIn("sent as ZDLE 'm'", err)
                else:
                    self.assertIn(0xFF, wire)
                    self.assertNotIn("ZDLE", err)

    def test_the_nudge_goes_only_where_no_frame_is_open(self):
        """A stand-in sz writes a ZMODEM stream and pauses mid-subpacket, between two subpackets
        of one frame, after the file's last header and after ZFIN. dsz's XON may only come after
        the file's last header: inside a frame a receiver may take it for data."""
        rng = random.Random(32)
        def data(n):  # no byte that sz escapes or dsz changes
            return bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") for _ in range(n))
        pieces = [  # sz's bytes, then the pause after them in ms
            (b"rz\r**\x18B00000000000000\r\x8a\x11", 0),
            (b"*\x18C\x04\x00\x00\x00\x00abcd" + b"big.bin\x00" + b"\x18kabcd\x11", 0),
            (b"*\x18C\x18J\x00\x00\x00\x00abcd" + data(6000), 150),  # mid-subpacket
            (data(3000) + b"\x18iabcd", 150),                           # between subpackets
            (data(5000) + b"\x18habcd" + b"*\x18C\x0b\x00\x00\x00\x00abcd", 150),  # after ZEOF
            (b"**\x18B0800000000022d\r\x8a", 150),                      # after ZFIN
            (b"OO", 0),
        ]
        closed_after = sum(len(p) for p, _ in pieces[:5])  # the one place for an XON
        stand_in = os.path.join(self.tmp, "paused-sz")
        with open(stand_in, "w") as f:
            f.write("#!/usr/bin/python3\nimport sys, time\n")
            for piece, pause in pieces:
                f.write(f"sys.stdout.buffer.write({piece!r}); sys.stdout.flush(); time.sleep({pause / 1000})\n")
        os.chmod(stand_in, 0o755)
        wire = bytearray()
        def record(sock):
            while chunk := sock.recv(65536):
                wire.extend(chunk)
        env = dict(self.env, DSZ_TELNET="1", DSZ_SZ=stand_in)
        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"), record, self.inbox, env)
        self.assertEqual(status, 0, err)
        expected = b"".join(p for p, _ in pieces)
        nudges, j = [], 0  # where each XON dsz added stands in sz's stream
        for byte in wire:
            if j < len(expected) and byte == expected[j]:
                j += 1
            else:
                self.assertEqual(byte, 0x11, f"a byte dsz changed at {j}")
                nudges.append(j)
        self.assertEqual(j, len(expected))
        self.assertTrue(nudges, "no XON after the file's last header: C-Kermit keeps the stream's end")
        self.assertEqual(set(nudges), {closed_after}, f"XON inside a frame (sz's stream is {len(expected)} bytes)")

    def test_a_relay_that_is_not_binary_clean_gets_every_file_whole(self):
        """DSZ_UNCLEAN=1: ZMODEM with every control byte and 0FFh escaped reaches rz whole through
        relays as boards have them (one that adds a CR before every LF; one that drops 0FFh and
        the two bytes after it and turns LF into CR LF), and dsz says it was sent. Several runs:
        with sz -e instead, one in ten or twenty was reported skipped though whole."""
        def add_cr(data, state):
            return data.replace(b"\n", b"\r\n")
        def stdio_relay(data, state):
            out = bytearray()
            for byte in data:
                if state.get("drop"):
                    state["drop"] -= 1
                elif byte == 0xFF:
                    state["drop"] = 2
                else:
                    out += b"\r\n" if byte == 0x0A else bytes([byte])
            return bytes(out)
        for name, mangle in [("CR before LF", add_cr), ("drops IAC and two, LF to CR LF", stdio_relay)]:
            for telnet in ["0", "1"]:
                for run in range(4):
                    with self.subTest(relay=name, telnet=telnet, run=run):
                        for f in os.listdir(self.inbox):
                            os.unlink(os.path.join(self.inbox, f))
                        env = dict(self.env, DSZ_UNCLEAN="1", DSZ_TELNET=telnet)
                        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"),
                                                  rz_behind_a_relay([RZ], self.inbox, mangle=mangle),
                                                  self.inbox, env, timeout=60)
                        self.assertTrue(os.path.exists(os.path.join(self.inbox, "big.bin")), err)
                        self.assertTrue(self.received() == self.data, "the received file differs")
                        self.assertEqual(status, 0, err)
                        self.assertIn("control bytes escaped", err)

    def test_dsz_ff_iac_leaves_0ffh_to_the_telnet_layer(self):
        """DSZ_FF=iac on a telnet line: sz's 0FFh bytes reach the line as they are (the door's
        filter doubles them), for receivers that cannot decode ZDLE 'm'; a wrong value is refused
        before anything is sent."""
        wire = bytearray()
        env = dict(self.env, DSZ_TELNET="1", DSZ_FF="iac")
        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"),
                                  rz_behind_a_relay([RZ], self.inbox, wire), self.inbox, env)
        self.assertEqual(status, 0, err)
        self.assertTrue(self.received() == self.data, "the received file differs")
        self.assertGreaterEqual(wire.count(0xFF), self.data.count(0xFF))  # and in CRCs
        self.assertNotIn(b"\x18m", wire)
        self.assertNotIn("ZDLE", err)
        received = []
        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"),
                                  lambda sock: received.append(sock.recv(100)), self.inbox,
                                  dict(self.env, DSZ_FF="doubled"))
        self.assertEqual(status, 2, err)
        self.assertIn("DSZ_FF=doubled", err)
        self.assertEqual(received, [b""])

    def test_what_sz_leaves_in_its_group_goes_with_it(self):
        """sz runs in a process group of its own: a child of sz that ignores SIGHUP and SIGTERM
        does not outlive it, whether sz ends by itself or dsz is told to end. dsz killed by
        SIGKILL can end nothing itself: sz then ends with it (its parent-death signal)."""
        pids = os.path.join(self.tmp, "pids")
        def written_pids():
            if not os.path.exists(pids):
                return []
            with open(pids) as f:
                return [int(p) for p in f.read().split()]
        stubborn = os.path.join(self.tmp, "stubborn-sz")
        with open(stubborn, "w") as f:
            f.write("#!/bin/sh\n"
                    f"sh -c \"trap '' HUP TERM; echo \\$\\$ >> {pids}; while :; do sleep 1; done\" </dev/null >/dev/null 2>&1 &\n"
                    f"while [ ! -s {pids} ]; do sleep 0.01; done\n"
                    "[ \"$1\" = wait ] && exec sleep 60\n"
                    "exit 0\n")
        os.chmod(stubborn, 0o755)
        for case in ["sz ends", "dsz is ended", "dsz is killed"]:
            with self.subTest(case=case):
                if os.path.exists(pids):
                    os.unlink(pids)
                sz = stubborn if case == "sz ends" else os.path.join(self.tmp, "stubborn-wait")
                if case != "sz ends":
                    with open(sz, "w") as f:
                        f.write(f"#!/bin/sh\nexec {stubborn} wait\n")
                    os.chmod(sz, 0o755)
                mine, theirs = socket.socketpair()
                dsz = subprocess.Popen(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"), stdin=mine, stdout=mine,
                                       stderr=subprocess.PIPE, env=dict(self.env, DSZ_SZ=sz))
                mine.close()
                try:
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline and not written_pids():
                        time.sleep(0.02)
                    child = written_pids()[0]
                    if case != "sz ends":  # sz waits; it is dsz's one child
                        with open(f"/proc/{dsz.pid}/task/{dsz.pid}/children") as f:
                            sz_ended = os.pidfd_open(int(f.read().split()[0]))
                        if case == "dsz is ended":
                            dsz.terminate()
                        else:
                            dsz.kill()
                    dsz.communicate(timeout=15)
                    if case != "sz ends":
                        self.assertTrue(select.select([sz_ended], [], [], 5)[0], "sz outlived dsz")
                        os.close(sz_ended)
                    if case != "dsz is killed":
                        self.assertFalse(os.path.exists(f"/proc/{child}"), "sz's child outlived dsz")
                finally:
                    theirs.close()
                    if dsz.poll() is None:
                        dsz.kill()
                        dsz.wait()
                    for pid in written_pids():
                        try:
                            os.kill(pid, 9)
                        except ProcessLookupError:
                            pass

    def test_a_wildcard_sends_every_match_by_zmodem(self):
        with open(os.path.join(self.drive, "files", "small.bin"), "wb") as f:
            f.write(self.data[:1000])
        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz c:\\files\\*.BIN"), [RZ], self.inbox, self.env)
        self.assertEqual(status, 0, err)
        self.assertTrue(self.received() == self.data)
        self.assertEqual(self.received("small.bin"), self.data[:1000])
        # The log: sz runs quietly (no progress line per block), dsz names each file and says
        # what sz wrote, which is at least the files' bytes.
        lines = err.splitlines()
        files = os.path.join(self.drive, "files")
        self.assertEqual(lines[:2], [f"dsz: sending {files}/big.bin (1048576 bytes)",
                                     f"dsz: sending {files}/small.bin (1000 bytes)"], err)
        last = re.fullmatch(r"dsz: sent 2 file\(s\) by ZMODEM; sz wrote (\d+) bytes in \d+\.\d\d s", lines[-1])
        self.assertTrue(last, err)
        self.assertGreater(int(last[1]), len(self.data) + 1000)
        self.assertNotIn("Bytes Sent", err)

    def test_a_receiver_that_aborts_ends_the_run_non_zero(self):
        def abort(sock):
            seen = b""
            while b"**\x18B" not in seen:  # the sender's first ZMODEM header
                chunk = sock.recv(4096)
                if not chunk:
                    return
                seen += chunk
            sock.sendall(b"\x18" * 5)  # Ctrl-X five times: the receiver's cancel
            try:
                while sock.recv(4096):
                    pass
            except OSError:
                pass
            sock.close()

        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"), abort, self.inbox,
                                  self.env, timeout=60)
        self.assertNotEqual(status, 0, err)
        self.assertIn("dsz: transfer failed", err)

    def test_a_caller_who_hangs_up_mid_transfer_ends_the_run_at_once(self):
        """Between dsz and rz a relay, as the door's runner is, that drops the line both ways once a
        quarter of the file has gone through."""
        for command, receiver in [("sz", [RZ]), ("sb -k", [RZ, "--ymodem"]), ("sx", [RZ, "--xmodem", "big.bin"])]:
            with self.subTest(command=command):
                for name in os.listdir(self.inbox):
                    os.unlink(os.path.join(self.inbox, name))
                dsz_end, door_side = socket.socketpair()
                rz_end, caller_side = socket.socketpair()
                dsz = subprocess.Popen(dsz_argv(f"{DOOR_OPTIONS} {command} C:\\FILES\\BIG.BIN"), stdin=dsz_end,
                                       stdout=dsz_end, stderr=subprocess.PIPE, env=self.env)
                rz = subprocess.Popen(receiver, stdin=rz_end, stdout=rz_end, stderr=subprocess.DEVNULL,
                                      cwd=self.inbox)
                dsz_end.close()
                rz_end.close()
                sent = 0
                while sent < len(self.data) // 4:
                    ready, _, _ = select.select([door_side, caller_side], [], [], 30)
                    self.assertTrue(ready, "the transfer stalled before the hang-up")
                    for sock in ready:
                        chunk = sock.recv(65536)
                        self.assertTrue(chunk, "a side ended before the hang-up")
                        (caller_side if sock is door_side else door_side).sendall(chunk)
                        sent += len(chunk) if sock is door_side else 0
                hung_up = time.monotonic()
                door_side.close()
                caller_side.close()
                err = dsz.communicate(timeout=60)[1].decode(errors="replace")
                self.assertNotEqual(dsz.returncode, 0, err)
                self.assertLess(time.monotonic() - hung_up, 5, "dsz went on after the hang-up: " + err)
                rz.wait(60)

    def test_a_signal_to_dsz_alone_ends_sz_too(self):
        """A runner that ends dsz by its pid (not its group) leaves no sz behind."""
        mine, theirs = socket.socketpair()
        dsz = subprocess.Popen(dsz_argv(f"{DOOR_OPTIONS} sb C:\\FILES\\BIG.BIN"), stdin=mine, stdout=mine,
                               stderr=subprocess.PIPE, env=self.env)
        mine.close()
        children = f"/proc/{dsz.pid}/task/{dsz.pid}/children"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not open(children).read().split():
            time.sleep(0.05)
        sz_pids = [int(p) for p in open(children).read().split()]
        self.assertEqual(len(sz_pids), 1, "sz did not start")
        dsz.terminate()
        err = dsz.communicate(timeout=10)[1].decode(errors="replace")
        theirs.close()
        self.assertNotEqual(dsz.returncode, 0)
        self.assertIn("signal 15", err)
        self.assertFalse(os.path.exists(f"/proc/{sz_pids[0]}"), "sz is still running")

    def test_dsz_ends_with_a_door_killed_by_sigkill_and_waits_on_no_grandchild(self):
        """A door killed by SIGKILL ends dsz: its death is a SIGHUP for dsz, passed on to sz, and
        sz is killed when it ignores that. A child that sz leaves holding dsz's standard error
        (the pipe dsz reads) keeps nothing waiting."""
        pids = os.path.join(self.tmp, "pids")
        fake_sz = os.path.join(self.tmp, "fake-sz")
        with open(fake_sz, "w") as f:
            f.write(f"#!/bin/sh\ntrap '' HUP\nsleep 60 & echo $! >> {pids}\necho $$ >> {pids}\nexec sleep 60\n")
        os.chmod(fake_sz, 0o755)
        mine, theirs = socket.socketpair()
        # The door: a shell that starts dsz as its child and waits.
        door = subprocess.Popen(["/bin/sh", "-c", '"$@" <&0 >&0 & echo $!; wait', "door"]
                                + dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"),
                                stdin=mine, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=dict(self.env, DSZ_SZ=fake_sz))
        mine.close()
        try:
            dsz_pid = int(door.stdout.readline())
            dsz = os.pidfd_open(dsz_pid)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not (os.path.exists(pids) and len(open(pids).read().split()) == 2):
                time.sleep(0.05)
            self.assertEqual(len(open(pids).read().split()), 2, "sz did not start")
            door.kill()
            door.wait(10)
            t0 = time.monotonic()
            ready, _, _ = select.select([dsz], [], [], 10)
            self.assertTrue(ready, "dsz outlived the door")
            self.assertLess(time.monotonic() - t0, 3)  # SIGHUP, 0.3 s for sz, then SIGKILL
            os.close(dsz)
        finally:
            theirs.close()
            door.stdout.close()
            if door.poll() is None:
                door.kill()
                door.wait()
            for pid in open(pids).read().split() if os.path.exists(pids) else []:
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass

    def test_a_file_the_receiver_skips_is_not_sent(self):
        with open(os.path.join(self.inbox, "big.bin"), "wb") as f:
            f.write(b"the caller's own copy")  # rz keeps an existing file
        status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"), [RZ], self.inbox, self.env)
        self.assertEqual(status, 1, err)
        self.assertIn("skipped", err)

    def test_a_missing_sz_is_one_clear_line(self):
        for name, env in [("DSZ_SZ", dict(self.env, DSZ_SZ=os.path.join(self.tmp, "no-sz"))),
                          ("PATH", dict(self.env, PATH=os.path.join(self.tmp, "empty-path")))]:
            with self.subTest(without=name):
                status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"),
                                          lambda sock: sock.close(), self.inbox, env)
                self.assertNotEqual(status, 0)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn("cannot start", lines[0])
                self.assertIn("sz", lines[0])

    def test_a_file_that_cannot_be_read_sends_nothing(self):
        path = os.path.join(self.drive, "files", "big.bin")
        os.chmod(path, 0)
        argv = dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN")
        if os.geteuid() == 0:  # root reads every file: run dsz as nobody
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        received = []
        status, err, _ = run_pair(argv, lambda sock: received.append(sock.recv(100)), self.inbox, self.env)
        self.assertNotEqual(status, 0)
        self.assertIn("cannot be read", err)
        self.assertEqual(received, [b""], "nothing may reach the caller")

    def test_a_name_that_matches_nothing_sends_nothing(self):
        for name in ["C:\\FILES\\NONE.ZIP", "C:\\FILES\\*.ZIP", "E:\\BIG.BIN"]:
            with self.subTest(name=name):
                received = []
                status, err, _ = run_pair(dsz_argv(f"{DOOR_OPTIONS} sb {name}"),
                                          lambda sock: received.append(sock.recv(100)), self.inbox, self.env)
                self.assertNotEqual(status, 0)
                self.assertIn(name, err)
                self.assertEqual(received, [b""])

    def test_a_local_session_has_nowhere_to_send(self):
        status, err, _ = run_pair(dsz_argv("portx 0,0 pB4096 pa3000 handshake cts sz C:\\FILES\\BIG.BIN"),
                                  lambda sock: sock.close(), self.inbox, self.env)
        self.assertNotEqual(status, 0)
        self.assertIn("local session", err)
        # The sysop's terminal on standard input and output.
        master, slave = pty.openpty()
        try:
            r = subprocess.run(dsz_argv(f"{DOOR_OPTIONS} sz C:\\FILES\\BIG.BIN"), stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, env=self.env, timeout=30)
        finally:
            os.close(slave)
            os.close(master)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"terminal", r.stderr)


if __name__ == "__main__":
    unittest.main()
