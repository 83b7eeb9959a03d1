"""One caller per door run, on every kind of line, with the built door (and a caller who stops
reading, ended by SIGTERM): the caller reaches the
menu and hangs up, and the door ends through its closing path (exit status 1, carrier lost).
On the lines a second caller could reach (listen:, telnet:listen:, pty) a second attempt during
the session and after it is refused and never sees a byte of the session. A partition's
errorlevel above 127 is the door's exit status as it stands. How fast the door ends is measured
by bench/hangup, not here."""
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callers  # noqa: E402

QUIN = os.environ["QUIN"]
MKCFG = os.environ["QUIN_MKCFG"]
SAMPLES = os.environ["QUIN_SAMPLES"]
ROOT = os.geteuid() == 0  # root may open a terminal made exclusive


class OneCaller(unittest.TestCase):
    def test_every_kind_of_line(self):
        for kind in callers.KINDS:
            with self.subTest(kind=kind):
                board = callers.make_board(MKCFG, SAMPLES)
                c = callers.Caller(QUIN, board, kind)
                try:
                    c.to_menu()
                    if kind in callers.CONNECTABLE:
                        during = callers.second_caller_gets(c)
                        if kind == "pty" and ROOT:
                            self.assertIn(during, (None, b""), "nothing of the session reaches it")
                        else:
                            self.assertIsNone(during, "a second caller during the session is refused")
                    c.hang_up()
                    if kind in callers.CONNECTABLE:
                        # At once, while the door may still be ending: the next caller must not
                        # land in this session.
                        after = callers.second_caller_gets(c, seconds=1.0)
                        self.assertIn(after, (None, b"") if kind == "pty" and ROOT else (None,),
                                      "refused after the session")
                    rc, _ = c.wait_exit()
                    self.assertEqual(rc, 1, "carrier lost")
                finally:
                    c.close()
                    callers.shutil.rmtree(board, ignore_errors=True)


class Errorlevels(unittest.TestCase):
    """The exit status is the partition's errorlevel over the whole byte, not only its low seven
    bits: a BBS's batch file branches on 128 to 255 too."""

    def test_the_exit_status_is_the_whole_errorlevel(self):
        board = callers.make_board(MKCFG, SAMPLES)
        try:
            with open(os.path.join(board, "levels.cfg"), "w") as f:
                f.write("system menname=MENU welname=WELCOME\n"
                        "partition 1 task=1 egress=128\npartition 2 task=1 egress=200\n"
                        "partition 3 task=1 egress=255\npartition 4 task=1 egress=127\n")
            callers.subprocess.run([MKCFG, os.path.join(board, "levels.cfg"), board], check=True)
            for choice, level in ((b"1", 128), (b"2", 200), (b"3", 255), (b"4", 127)):
                with self.subTest(errorlevel=level):
                    c = callers.Caller(QUIN, board, "stdio-pipe")
                    try:
                        c.to_menu()
                        c.send(choice + b"\r")
                        rc, _ = c.wait_exit()
                        self.assertEqual(rc, level)
                    finally:
                        c.close()
        finally:
            callers.shutil.rmtree(board, ignore_errors=True)


class StalledCaller(unittest.TestCase):
    """A caller who stops reading during a long display (the connection open, its socket full):
    SIGTERM still ends the door through its closing path."""

    def test_sigterm_ends_a_session_whose_caller_stopped_reading(self):
        board = callers.make_board(MKCFG, SAMPLES, big_text=True)
        c = callers.Caller(QUIN, board, "listen")
        try:
            c.sock.setsockopt(callers.socket.SOL_SOCKET, callers.socket.SO_RCVBUF, 4096)
            c.to_menu()
            c.send(b"1 ns\r")
            c.read_until(b"line 000010")
            callers.time.sleep(1.0)  # the display fills the socket and stalls
            c.proc.send_signal(signal.SIGTERM)
            rc, _ = c.wait_exit(10)
            self.assertEqual(rc, 1)
        finally:
            c.close()
            callers.shutil.rmtree(board, ignore_errors=True)


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
