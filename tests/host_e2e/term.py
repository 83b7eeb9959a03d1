"""Runs a program on a pseudo-terminal of a given size and reads back what it shows."""
import fcntl
import os
import select
import struct
import subprocess
import termios
import time

from screen import BlinkScreen, feed

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0


class Terminal:
    def __init__(self, argv, env, rows=25, cols=80):
        self.master, slave = os.openpty()
        self.set_size(rows, cols)
        self.screen = BlinkScreen(cols, rows)
        self.raw = b""
        full_env = dict(os.environ)
        full_env.update(env)
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                     env=full_env, start_new_session=True)
        os.close(slave)

    def set_size(self, rows, cols):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def resize(self, rows, cols):
        self.set_size(rows, cols)
        self.screen.resize(rows, cols)

    def pump(self, seconds=0.2):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([self.master], [], [], 0.02)
            if r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                self.raw += data
                feed(self.screen, data)

    def wait_for(self, predicate, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while time.time() < end:
            self.pump(0.05)
            if predicate():
                return True
        return False

    def row(self, r):
        return "".join(self.screen.buffer[r][c].data for c in range(self.screen.columns))

    def send(self, data):
        os.write(self.master, data)

    def lflag(self):
        return termios.tcgetattr(self.master)[3]

    def finish(self, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while self.proc.poll() is None and time.time() < end:
            self.pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
        self.pump(0.1)
        err = self.proc.stderr.read().decode(errors="replace")
        return self.proc.wait(), err

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        os.close(self.master)
