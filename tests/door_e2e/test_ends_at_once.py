"""The ways a session used to outlive its end, with the built door and stand-in programs that
ignore what the real ones ignore:

- SIGINT while the transfer driver runs ends the driver and then the session;
- SIGINT at a prompt with the sysop's terminal in raw mode ends the session through the closing
  path (the "end:" line, the terminal's mode given back), not by the signal's default;
- the sysop's shell (F5) is hung up by the caller's hang-up, and by its console's leaving, so
  that the node is not held by a shell nobody uses;
- SIGTERM or F8 while the driver writes to a caller who stopped reading ends the door within a
  second (the driver's end of the relay is shut, the drains give up on a line that takes nothing);
- SIGTERM a second after output and a hang-up right after it end the door within milliseconds
  (the figures: bench/ends);
- a driver's child that ignores SIGHUP and SIGTERM does not outlive the driver.

Every wait has its own deadline of a few seconds, so a door that does not end fails fast."""
import fcntl
import os
import pty
import struct
import subprocess
import select
import shutil
import signal
import statistics
import sys
import termios
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callers  # noqa: E402
from callers import alive, choose_download, gone_within, start_transfer, wait_for_pid  # noqa: E402
from test_session_ends import F8, KEY_F8, MKCFG, QUIN, SAMPLES, SLOW_DSZ, Door  # noqa: E402

F5, KEY_F5 = b"\x1b[15~", 0x3F00
# A driver that writes to the caller without end and, told to stop (SIGHUP, SIGTERM, SIGINT),
# writes a long cancel first, as sz does: with a caller who stopped reading, both writes block.
STALLED_DSZ = """#!/bin/sh
echo $$ > dsz.pid
trap 'head -c 1000000 /dev/zero; exit 1' HUP TERM INT
head -c 1000000000 /dev/zero &
wait
"""
# A driver that leaves a child which ignores SIGHUP and SIGTERM and keeps the line, and ends.
LEAVING_DSZ = """#!/bin/sh
echo $$ > dsz.pid
(trap '' HUP TERM; exec sh -c 'echo $$ > child.pid; exec sleep 30') &
while [ ! -s child.pid ]; do sleep 0.01; done
exit 0
"""
# A shell as an interactive one behaves to signals: SIGINT and SIGTERM ignored, SIGHUP ends it.
SHELL = """#!/bin/sh
trap '' INT TERM
echo $$ > shell.pid
while :; do sleep 1; done
"""


class Transfer(unittest.TestCase):
    def test_sigint_ends_the_driver_and_then_the_session(self):
        for line in ("listen", "telnet:listen"):
            with self.subTest(line=line):
                door = Door(line, "none", dsz=SLOW_DSZ)
                try:
                    start_transfer(door)
                    door.proc.send_signal(signal.SIGINT)
                    rc, _ = door.wait_exit(3)
                    self.assertEqual(rc, 1)
                    log = door.log()
                    self.assertIn("session ending: normal (SIGINT)", log)
                    self.assertIn("ended by signal 1", log, "the driver got the hang-up's SIGHUP")
                    self.assertEqual(log.count(": end: "), 1)
                finally:
                    door.close()

    def test_sigterm_or_f8_with_a_caller_who_stopped_reading_end_within_a_second(self):
        cases = [("SIGTERM", lambda d: d.proc.send_signal(signal.SIGTERM)),
                 ("F8", lambda d: d.sysop(F8, KEY_F8))]
        for name, event in cases:
            with self.subTest(event=name):
                door = Door("telnet:listen", "tty", dsz=STALLED_DSZ)
                try:
                    start_transfer(door)
                    time.sleep(0.5)  # the caller's socket and the relay are full
                    event(door)
                    rc, took = door.wait_exit(3)
                    self.assertEqual(rc, 1)
                    self.assertLess(took, 1.0)
                    self.assertIn("end: sysop", door.log())
                finally:
                    door.close()

    def test_a_child_the_driver_leaves_does_not_outlive_it(self):
        door = Door("listen", "none", dsz=LEAVING_DSZ)
        try:
            start_transfer(door)
            child = wait_for_pid(os.path.join(door.board, "child.pid"))
            door.got = b""
            door.read_until(b"Transfer complete!", 5)
            self.assertTrue(gone_within(child, 2.0), "the driver's child outlived it")
            door.send(b"\r")
            door.read_until(b":>")
            door.send(b"9\r")
            rc, _ = door.wait_exit(3)
            self.assertEqual(rc, 0)
        finally:
            door.close()


    def test_a_handed_over_line_is_let_go_with_the_door_whatever_the_driver_left(self):
        # On stdio (a socket pair, pipes) the driver has the caller's line itself, and so would
        # its child: the BBS must see the line's end when the door has ended.
        for kind in ("stdio-socket", "stdio-pipe"):
            with self.subTest(line=kind):
                board = callers.make_board(MKCFG, SAMPLES)
                with open(os.path.join(board, "dsz"), "w") as f:
                    f.write(LEAVING_DSZ)
                os.chmod(os.path.join(board, "dsz"), 0o700)
                caller = callers.Caller(QUIN, board, kind)
                try:
                    choose_download(caller)
                    caller.read_until(b"Transfer complete!", 5)
                    caller.send(b"\r")
                    caller.got = b""
                    caller.read_until(b":>")
                    caller.send(b"9\r")
                    rc, _ = caller.wait_exit(3)
                    self.assertEqual(rc, 0)
                    end = time.time() + 2.0
                    eof = False
                    while not eof and time.time() < end:
                        if select.select([caller.rfd], [], [], 0.1)[0]:
                            eof = os.read(caller.rfd, 65536) == b""
                    self.assertTrue(eof, "the caller's line was kept after the door ended")
                finally:
                    caller.close()
                    shutil.rmtree(board, ignore_errors=True)


class SysopsShell(unittest.TestCase):
    def shell_door(self, console, kind="listen"):
        door = Door(kind, console)
        path = os.path.join(door.board, "shell.sh")
        with open(path, "w") as f:
            f.write(SHELL)
        os.chmod(path, 0o700)
        return door, path

    def start_shell(self, door):
        door.to_menu()
        door.sysop(F5, KEY_F5)
        door.read_until(b"please standby")
        return wait_for_pid(os.path.join(door.board, "shell.pid"))

    def test_the_callers_hang_up_ends_the_shell_and_then_the_session(self):
        for console, kind in (("tty", "listen"), ("tty", "telnet:listen"), ("socket", "listen")):
            with self.subTest(console=console, line=kind):
                # The shell is the interpreter COMSPEC names (the door's terminal runs no other).
                with mock.patch.dict(os.environ, COMSPEC="./shell.sh", SHELL="./shell.sh"):
                    door, _ = self.shell_door(console, kind)
                try:
                    shell = self.start_shell(door)
                    t0 = time.monotonic()
                    door.hang_up()
                    rc, _ = door.wait_exit(3)
                    # The shell's check every 50 ms, its hang-up, then the door's own closing:
                    # not a sleep of the door's at the menu it returns to.
                    self.assertLess(time.monotonic() - t0, 0.5)
                    self.assertEqual(rc, 1)
                    self.assertFalse(alive(shell), "the shell outlived the door")
                    self.assertIn("end: carrier lost", door.log())
                finally:
                    door.close()

    def test_a_console_that_leaves_ends_its_shell_and_the_session_goes_on(self):
        with mock.patch.dict(os.environ, SHELL="./shell.sh"):
            door, _ = self.shell_door("socket")
        try:
            shell = self.start_shell(door)
            door.console.detach()
            self.assertTrue(gone_within(shell, 2.0), "the shell outlived its console")
            door.read_until(b"Sysop has returned.", 3)
            door.hang_up()
            rc, _ = door.wait_exit(3)
            self.assertEqual(rc, 1)
            self.assertIn("end: carrier lost", door.log())
        finally:
            door.close()


class Signals(unittest.TestCase):
    def test_sigint_with_the_sysops_terminal_raw_ends_through_the_closing(self):
        door = Door("listen", "tty")
        try:
            door.to_menu()
            door.proc.send_signal(signal.SIGINT)
            rc, took = door.wait_exit(3)
            self.assertEqual(rc, 1, "not the signal's default (130, or killed)")
            log = door.log()
            self.assertIn("session ending: normal (SIGINT)", log)
            self.assertIn("end: normal, errorlevel 1", log)
            mode = termios.tcgetattr(door.master)
            self.assertTrue(mode[3] & termios.ICANON and mode[3] & termios.ECHO, "the terminal's mode given back")
        finally:
            door.close()

    def test_sigint_to_a_local_session_ends_through_the_closing(self):
        board = callers.make_board(MKCFG, SAMPLES)
        doorsys = list(callers.DOOR_SYS)
        doorsys[0] = "COM0:"  # a local session: the caller is the sysop at the door's terminal
        with open(os.path.join(board, "DOOR.SYS"), "wb") as f:
            f.write("".join(l + "\r\n" for l in doorsys).encode())
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, DOORKIT_CONSOLE="tty", TERM="xterm")
        env.pop("DOORKIT_COM1", None)
        proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=board, env=env, stdin=slave, stdout=slave,
                                stderr=subprocess.DEVNULL, preexec_fn=controlling_terminal)
        os.close(slave)
        try:
            got = callers.read_until(master, b"", b"[y/n]")
            os.write(master, b"n\r")
            callers.read_until(master, got, b"continue")
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
            try:
                rc = proc.wait(3)
            except subprocess.TimeoutExpired:
                raise AssertionError("the door was still running 3 s later")
            self.assertEqual(rc, 1, "not the signal's default (130, or killed)")
            with open(os.path.join(board, "quin.log")) as f:
                log = f.read()
            self.assertIn("session ending: normal (SIGINT)", log)
            self.assertIn("end: normal, errorlevel 1", log)
            mode = termios.tcgetattr(master)
            self.assertTrue(mode[3] & termios.ICANON and mode[3] & termios.ECHO, "the terminal's mode given back")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            shutil.rmtree(board, ignore_errors=True)

    def test_sigterm_and_a_hang_up_just_after_output_end_the_door_within_milliseconds(self):
        # A second after output the door wakes for its batch of ticks; right after output the
        # transmitter is still busy: neither may make an end event wait for a timer tick.
        cases = [("SIGTERM 1 s after output", 1.0, lambda d: d.proc.send_signal(signal.SIGTERM)),
                 ("hang-up right after output", 0.0, lambda d: d.hang_up())]
        for name, after, event in cases:
            with self.subTest(event=name):
                times = []
                for _ in range(3):
                    door = Door("listen", "none")
                    try:
                        door.to_menu()
                        time.sleep(0.3)
                        door.send(b"?\r")
                        door.read_until(b":>")
                        time.sleep(after)
                        event(door)
                        rc, took = door.wait_exit(3)
                        self.assertEqual(rc, 1)
                        times.append(took)
                    finally:
                        door.close()
                # Within a tick's third (the goal, 5 ms, is bench/ends's; this is the fault).
                self.assertLess(statistics.median(times), 0.018, f"{[round(t * 1000, 1) for t in times]} ms")


if __name__ == "__main__":
    unittest.main()
