#!/usr/bin/env python3
"""qntsetup end to end: runs the built program on a pseudo-terminal of 80x25 as a sysop would,
reads its screen through a terminal emulator, and checks the partition listing's positions, the
guide line, the colours of the exiting string, the terminal mode afterwards, the files written,
titles holding escape sequences shown as glyphs, a FIFO as QUINUSER.DAT reported at once, and
saves killed at random moments (files always whole, their temporary files removed next run).

Usage: setup_e2e.py PATH/TO/qntsetup   (exit 77 when python3-pyte is missing: test skipped)"""

import fcntl
import os
import select
import signal
import struct
import sys
import tempfile
import termios
import time

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

try:
    import pyte
except ImportError:
    print("python3-pyte is not installed: skipped")
    sys.exit(77)

ROWS, COLS = 25, 80
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


class Session:
    """qntsetup on a pty, its output fed into a pyte screen."""

    def __init__(self, program, cwd):
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.slave_mode = termios.tcgetattr(slave)
        pid = os.fork()
        if pid == 0:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.close(master)
            os.chdir(cwd)
            env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
            os.execve(program, [program], env)
        self.pid, self.master, self.slave = pid, master, slave
        self.status = None

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.stream.feed(data)
        return True

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, needle, timeout=EXPECT_SECONDS):
        end = time.time() + timeout
        while needle not in self.text():
            if time.time() > end:
                print(self.text())
                raise SystemExit(f"timed out waiting for {needle!r}")
            self.pump(0.1)
        # Let the rest of this screen arrive before it is read.
        while self.pump(0.1):
            pass

    def send(self, keys):
        os.write(self.master, keys.encode())

    def row(self, r):
        """Screen row r, counted from 1 like the program's cursor positions."""
        return self.screen.display[r - 1]

    def wait_exit(self, timeout=EXPECT_SECONDS):
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise SystemExit("qntsetup did not end")

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def default_user():
    b = bytearray(112)
    for off, text in ((47, b"MENU"), (56, b"WELCOME"), (65, b"PROTOCOL"), (87, b"[*]:>")):
        b[off:off + len(text)] = text
    b[110:112] = (7).to_bytes(2, "little")
    return bytes(b)


def default_part():
    rec = bytearray(246)
    for off, text in ((0, b"NONE"), (31, b"NONE"), (92, b"NONE"), (153, b"XXXX"),
                      (158, b"Accessing..."), (229, b"NONE")):
        rec[off:off + len(text)] = text
    return bytearray(bytes(rec) * 40)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def edit_and_save(program):
    """Set partition 7 to task 3 titled Files, check the screens on the way, save."""
    with tempfile.TemporaryDirectory() as cwd:
        s = Session(program, cwd)
        s.wait_for("Hit <ENTER> to continue.")
        check("No partition database found!" in s.text(), "creation message")
        check("." * 40 in s.text(), "forty dots")
        s.send("\r")
        s.wait_for("ORVEL-QUINTARA Grade K Setup Program 3.04 (09/19/1992)")
        s.send("\r")
        s.wait_for("(>")
        check(s.row(1) == "Orvel-Quintara Setup -".ljust(COLS), "menu on a cleared screen")
        s.send("a")
        s.wait_for("Edit which partition? [0-39]:")
        check(s.row(3).startswith(" 0  0 NONE"), "partition 0 at row 3, column 1")
        check(s.row(3)[36:].startswith(" 20  0 NONE"), "partition 20 from column 37")
        check(s.row(22)[:36].rstrip() == "19  0 NONE", "partition 19 at row 22")
        check(s.row(22)[36:].startswith(" 39  0 NONE"), "partition 39 from column 37")
        s.send("7\r")
        s.wait_for("Edit which? :")
        check(s.row(1).startswith("Partition #7 Information -"), "field menu of partition 7")
        # The exiting string, yellow on blue, on the row below "[G] Exiting String      :".
        g = next(r for r in range(1, ROWS + 1) if s.row(r).startswith("[G] Exiting String"))
        check(s.row(g + 1).startswith("Accessing..."), "exiting string on its own row")
        cells = [s.screen.buffer[g][x] for x in range(len("Accessing..."))]
        check(all(c.fg == "brown" and c.bold and c.bg == "blue" for c in cells),
              "exiting string in yellow on blue")
        after = s.screen.buffer[g + 1][0]
        check(after.bg == "default" and not after.bold, "colours back to normal for [Q]UIT")
        s.send("a")
        s.wait_for("New task: ")
        s.send("3\r")
        s.wait_for("[A] Task Type           : 3")
        s.send("b")
        s.wait_for("Maximum length = 30 chars.")
        guide = next(s.row(r) for r in range(1, ROWS + 1) if "┌" in s.row(r))
        check(guide.rstrip() == " ┌" + "─" * 28 + "┐", "guide line spans 30 columns")
        s.send("Files\r")
        s.wait_for("[B] Partition Title     : Files")
        s.send("q")
        s.wait_for("(>")
        s.send("a")
        s.wait_for("Edit which partition? [0-39]:")
        check(s.row(10)[:36].rstrip() == " 7  3 Files", "partition 7 at row 10, column 1")
        check(s.row(10)[36:].startswith(" 27  0 NONE"), "partition 27 on row 10 from column 37")
        s.send("99\r")
        s.wait_for("(>")
        s.send("Q")
        s.wait_for("Save configuration? [Y/N]:")
        s.send("x")
        s.wait_for("Save configuration? [Y/N]:xSave configuration? [Y/N]:")
        s.send("Y")
        status = s.wait_exit()
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "exit status 0 after saving")
        mode = termios.tcgetattr(s.slave)
        check(mode[3] & termios.ICANON and mode[3] & termios.ECHO, "terminal mode restored")
        s.close()

        check(read(os.path.join(cwd, "QUINUSER.DAT")) == default_user(), "QUINUSER.DAT")
        want = default_part()
        want[7 * 246:7 * 246 + 6] = b"Files\0"
        want[7 * 246 + 240:7 * 246 + 242] = (3).to_bytes(2, "little")
        check(read(os.path.join(cwd, "QUINPART.DAT")) == bytes(want), "QUINPART.DAT")
        check(sorted(os.listdir(cwd)) == ["QUINPART.DAT", "QUINUSER.DAT"], "only the two files")


def defaults_on_enter_enter_q_y(program):
    with tempfile.TemporaryDirectory() as cwd:
        s = Session(program, cwd)
        for wait, key in (("Hit <ENTER>", "\r"), ("ORVEL-QUINTARA", "\r"), ("(>", "Q"),
                          ("Save configuration?", "Y")):
            s.wait_for(wait)
            s.send(key)
        status = s.wait_exit()
        s.close()
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "Enter Enter Q Y: status 0")
        check(read(os.path.join(cwd, "QUINUSER.DAT")) == default_user(), "default QUINUSER.DAT")
        check(read(os.path.join(cwd, "QUINPART.DAT")) == bytes(default_part()),
              "default QUINPART.DAT")


def interrupted(program):
    """Ctrl-C in the menu: the program ends, the terminal gets its mode back, nothing written."""
    with tempfile.TemporaryDirectory() as cwd:
        s = Session(program, cwd)
        s.wait_for("Hit <ENTER>")
        s.send("\r")
        s.wait_for("ORVEL")
        s.send("\r")
        s.wait_for("(>")
        s.send("\x03")
        status = s.wait_exit()
        check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, "ended by Ctrl-C")
        mode = termios.tcgetattr(s.slave)
        check(mode[3] & termios.ICANON and mode[3] & termios.ECHO, "mode restored after Ctrl-C")
        s.close()
        check(os.listdir(cwd) == [], "nothing written after Ctrl-C")


def hostile_titles(program):
    """Titles holding escape sequences (a clear screen, a window title, a colour) are listed as
    their code page 437 glyphs: the sysop's terminal is never changed by them."""
    with tempfile.TemporaryDirectory() as cwd:
        part = default_part()
        for n, title in ((0, b"\x1b[2J\x1b]0;owned\x07"), (21, b"X\x1b[31mRED")):
            part[n * 246:n * 246 + 31] = title.ljust(31, b"\0")
        with open(os.path.join(cwd, "QUINPART.DAT"), "wb") as f:
            f.write(part)
        with open(os.path.join(cwd, "QUINUSER.DAT"), "wb") as f:
            f.write(default_user())
        s = Session(program, cwd)
        for wait, key in (("Hit <ENTER>", "\r"), ("ORVEL-QUINTARA", "\r"), ("(>", "a")):
            s.wait_for(wait)
            s.send(key)
        s.wait_for("Edit which partition? [0-39]:")
        check(s.row(1).startswith("Pt# T Title"), "the listing's heading was not cleared away")
        check(s.row(3)[:36].rstrip() == " 0  0 \u2190[2J\u2190]0;owned\u2022", "escapes shown as glyphs")
        check(s.row(4)[36:].rstrip() == " 21  0 X\u2190[31mRED", "a colour sequence shown as glyphs")
        check(s.screen.buffer[3][45].fg == "default", "no colour taken from a title")
        check(getattr(s.screen, "title", "") != "owned", "the window title unchanged")
        s.send("99\r")
        s.wait_for("(>")
        s.send("Q")
        s.wait_for("Save configuration? [Y/N]:")
        s.send("N")
        s.wait_exit()
        s.close()


def special_file(program):
    """A FIFO as QUINUSER.DAT is reported at once (never waited on) and left as it is."""
    with tempfile.TemporaryDirectory() as cwd:
        os.mkfifo(os.path.join(cwd, "QUINUSER.DAT"))
        s = Session(program, cwd)
        s.wait_for("Cannot read user database QUINUSER.DAT: not a regular file")
        status = s.wait_exit()
        s.close()
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, "FIFO: status 1")
        check(os.listdir(cwd) == ["QUINUSER.DAT"], "FIFO: nothing written")


def killed_saves(program):
    """Saves killed with SIGKILL at random moments: each file is always whole (the old or the new
    one), and the next run removes whatever temporary files the killed ones left."""
    import random
    import subprocess
    rnd = random.Random(14)
    left_behind = 0
    for _ in range(60):
        with tempfile.TemporaryDirectory() as cwd:
            old_user, old_part = b"\x11" * 112, b"\x22" * 9840
            for name, data in (("QUINUSER.DAT", old_user), ("QUINPART.DAT", old_part)):
                with open(os.path.join(cwd, name), "wb") as f:
                    f.write(data)
            p = subprocess.Popen([program], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            p.stdin.write(b"\r\rcNEW\nqy")
            p.stdin.flush()
            time.sleep(rnd.uniform(0, 0.004))
            p.kill()
            p.wait()
            p.stdin.close()
            names = sorted(os.listdir(cwd))
            left_behind += len(names) - 2
            user, part = read(os.path.join(cwd, "QUINUSER.DAT")), read(os.path.join(cwd, "QUINPART.DAT"))
            check(len(user) == 112 and (user == old_user or b"NEW" in user), "user file whole after a kill")
            check(part == old_part or len(part) == 9840, "partition file whole after a kill")
            r = subprocess.run([program], cwd=cwd, input=b"\r\rqn", stdout=subprocess.DEVNULL)
            check(r.returncode == 0, "the next run reads what the killed one left")
            check(sorted(os.listdir(cwd)) == ["QUINPART.DAT", "QUINUSER.DAT"],
                  f"the next run removes the temporary files ({names})")
    print(f"killed saves: {left_behind} temporary files left by 60 kills, all removed by the next run")


def main():
    program = os.path.abspath(sys.argv[1])
    for scenario in (edit_and_save, defaults_on_enter_enter_q_y, interrupted, hostile_titles, special_file,
                     killed_saves):
        print("scenario:", scenario.__name__)
        scenario(program)
    if failures:
        print(f"setup end to end: {len(failures)} checks failed")
        sys.exit(1)
    print("setup end to end: all checks passed")


if __name__ == "__main__":
    main()
