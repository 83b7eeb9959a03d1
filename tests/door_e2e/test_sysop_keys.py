"""The sysop's side of the built door end to end: the door in a tmux pane with the sysop's
console on it, a caller over a telnet listen: line with the system's telnet client in a second
pane. The sysop's pane is read back through pyte (tmux capture-pane with its colours): the status
rows of a DOOR.SYS session at their columns and attributes, Alt-H three times, F9 twice, F10 with
the caller typing a line, the status rows of a pane shrunk to 60 by 20, and F8 ending the door."""
import os
import shutil
import subprocess
import sys
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_door_e2e import QUIN, TELNET, Pane, free_port, make_board, wait_for_file  # noqa: E402

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0


class SysopScreen:
    """The sysop's pane as pyte sees it: text and colours of every cell."""

    def __init__(self, pane):
        self.pane = pane
        self.screen = None

    def read(self):
        r = subprocess.run(["tmux", "-L", self.pane.socket, "capture-pane", "-p", "-e", "-N", "-t", "0"],
                           capture_output=True)
        screen = pyte.Screen(80, 25)
        stream = pyte.ByteStream(screen)
        lines = r.stdout.rstrip(b"\n").split(b"\n")
        # One row a line; tmux carries the colours on from the end of the line before.
        stream.feed(b"".join(b"\x1b[%dH" % (i + 1) + line for i, line in enumerate(lines[:25])))
        self.screen = screen
        return self

    def text(self, row, col=1, count=80):
        """Text of a 1-based row from a 1-based column."""
        line = self.screen.buffer[row - 1]
        return "".join(line[c].data for c in range(col - 1, min(col - 1 + count, 80)))

    def shows(self, row, col, text):
        """Whether the cells from the 1-based row and column show text."""
        return self.text(row, col, len(text)) == text

    def colours(self, row, col, count):
        """The set of (fg, bg, bold) of the cells."""
        line = self.screen.buffer[row - 1]
        return {(line[c].fg, line[c].bg, line[c].bold) for c in range(col - 1, col - 1 + count)}

    def wait(self, predicate, what, seconds=EXPECT_SECONDS):
        end = time.time() + seconds
        while time.time() < end:
            self.read()
            if predicate(self):
                return self
            time.sleep(0.05)
        rows = "\n".join(self.text(r) for r in range(1, 26))
        raise AssertionError(f"{what}; the sysop's screen holds:\n{rows}")


STATUS = {("black", "white", False)}  # 70h
NODE = {("cyan", "black", True)}      # 0Bh (tmux gives a black background back as the default)


def telnet_session(name, board):
    """The door on a telnet:listen: line with its tty console in a tmux pane (its exit status
    written to the board's "status"), and the system's telnet client in another as the caller,
    answered to the menu. Both panes are closed when the caller does not get there."""
    port = free_port()
    door = Pane(name + "sysop", f"DOORKIT_CONSOLE=tty DOORKIT_COM1=telnet:listen:127.0.0.1:{port} {QUIN} DOOR.SYS;"
                f" echo $? > status; sleep 10", board)
    client = None
    try:
        client = Pane(name + "caller", f"for i in $(seq 100); do {TELNET} 127.0.0.1 {port} && break;"
                      f" sleep 0.1; done; sleep 10", board)
        client.prompt("Want ANSI? [y/n]:")
        client.send("n", "Enter")
        client.prompt("Press (Enter) to continue:")
        client.send("Enter")
        client.prompt("[*]:>")
        return door, client
    except BaseException:
        door.close()
        if client:
            client.close()
        raise


@unittest.skipUnless(TELNET, "no telnet client")
class SysopKeys(unittest.TestCase):
    def test_status_rows_views_display_chat_and_exit(self):
        board = make_board("COM1:")
        door, client = None, None
        try:
            door, client = telnet_session("", board)
            sysop = SysopScreen(door)

            # The caller information of a DOOR.SYS session.
            sysop.wait(lambda s: s.shows(24, 3, "(38400) SYSOP"), "no caller information")
            self.assertTrue(sysop.shows(24, 1, "1 "), sysop.text(24))
            self.assertEqual({(fg, "black" if bg == "default" else bg, bold)
                              for fg, bg, bold in sysop.colours(24, 1, 2)}, NODE)
            # The drop file's user record 1 is the sysop's.
            self.assertEqual(sysop.text(24, 3, 66), pad("(38400) SYSOP - TOWN", 66))
            self.assertRegex(sysop.text(24, 69, 6), r"^\d\d:\d\d $")
            self.assertEqual(sysop.colours(24, 3, 78), STATUS)
            self.assertRegex(sysop.text(25, 1, 19), r"^\d\d/\d\d/\d\d  Sec=110  $")
            self.assertTrue(sysop.shows(25, 46, "ALT-H=Help"), sysop.text(25))
            self.assertTrue(sysop.shows(25, 66, "Orvel-Quintara"), sysop.text(25))
            self.assertEqual(sysop.colours(25, 1, 80), STATUS)

            # Alt-H three times: key help, port status, caller information.
            door.send("M-h")
            sysop.wait(lambda s: s.shows(24, 3, " Alt ->  N=Next X=DOS H=Com port status"), "no key help")
            self.assertTrue(sysop.shows(25, 3, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door"
                                                " F9=Screen F10=Chat"), sysop.text(25))
            door.send("M-h")
            sysop.wait(lambda s: s.shows(24, 3, " DTE Baud: "), "no port status")
            self.assertTrue(sysop.shows(25, 3, " Carrier : 38400"), sysop.text(25))
            self.assertTrue(sysop.shows(24, 50, " CTS: 1 DCD: 1"), sysop.text(24))
            self.assertTrue(sysop.shows(25, 20, " Uart   : 16550A FIFO enabled"), sysop.text(25))
            door.send("M-h")
            sysop.wait(lambda s: s.shows(24, 3, "(38400) SYSOP"), "no caller information again")

            # F9 twice: the local screen off, then back with its notice.
            door.send("F9")
            sysop.wait(lambda s: all(s.text(r).strip() == "" for r in range(1, 26)), "the screen stayed on")
            door.send("F9")
            sysop.wait(lambda s: s.shows(1, 1, "<Screen Display On>"), "no notice")
            sysop.wait(lambda s: s.shows(25, 46, "ALT-H=Help"), "no status rows after F9")

            # F10: a chat; the caller types a line, the sysop answers, the sysop's Esc ends it.
            door.send("F10")
            client.wait_for("Sysop chat active.")
            sysop.wait(lambda s: s.shows(1, 1, "Press (ESC) to end chat mode."), "no chat")
            client.send("hello sysop", "Enter")
            sysop.wait(lambda s: s.shows(2, 1, "hello sysop"), "the caller's line did not show")
            door.send("hi caller", "Enter")
            client.wait_for("hi caller")
            sysop.wait(lambda s: s.shows(3, 1, "hi caller"), "the sysop's line did not show")
            door.send("Escape")
            client.wait_for("Sysop chat ended.")
            sysop.wait(lambda s: s.shows(2, 1, "Sysop chat ended."), "the chat did not end")

            # A smaller terminal: the status rows stay on its bottom lines, cut at its width.
            subprocess.run(["tmux", "-L", door.socket, "resize-window", "-t", "0", "-x", "60", "-y", "20"],
                           check=True)
            sysop.wait(lambda s: s.shows(20, 46, "ALT-H=Help     ") and s.shows(19, 1, "1 (38400) SYSOP")
                       and s.shows(19, 61, " "), "the status rows are not at the bottom of a 60 by 20 pane")
            self.assertEqual([r for r in range(1, 21) if "ALT-H=Help" in sysop.text(r)], [20])

            # F8: the door ends with errorlevel 1 and tells the caller why.
            door.send("F8")
            client.wait_for("Sysop has requested your return to the board...")
            end = time.time() + EXPECT_SECONDS
            while not os.path.exists(os.path.join(board, "status")) and time.time() < end:
                time.sleep(0.05)
            self.assertEqual(open(os.path.join(board, "status")).read().strip(), "1")
            self.assertNotIn("ALT-H=Help", client.text())  # the caller never sees the status rows
        finally:
            if door:
                door.close()
            if client:
                client.close()
            shutil.rmtree(board, ignore_errors=True)


@unittest.skipUnless(TELNET, "no telnet client")
class ChatEnds(unittest.TestCase):
    """The system's telnet client as the caller, the door's tty console in tmux: the caller's
    telnet ends in the middle of a chat, and the door ends at once (the chat first, as the
    sysop's Esc would)."""

    def test_the_callers_hang_up_ends_a_chat(self):
        board = make_board("COM1:")
        door, client = None, None
        try:
            door, client = telnet_session("chat-", board)
            door.send("F10")
            client.wait_for("Sysop chat active.")
            client.close()  # the caller's terminal and its telnet go away
            client = None
            self.assertEqual(wait_for_file(os.path.join(board, "status"), 3), "1")
            log = open(os.path.join(board, "quin.log")).read()
            self.assertIn("session ending: carrier lost (hang-up)", log)
            self.assertIn("end: carrier lost, errorlevel 1", log)
        finally:
            if door:
                door.close()
            if client:
                client.close()
            shutil.rmtree(board, ignore_errors=True)


def pad(s, n):
    return s + " " * (n - len(s))


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
