"""What the boards' relays do to the door's line, each imitated as it was seen on the board: a
pseudo-terminal relay that passes the caller's CR NUL; a relay that reads the socket it also
names in DOOR32.SYS; a board that runs telnet itself and hands the door a raw socket; a board
that gives the door /dev/null and the caller's socket; DOOR32.SYS handles that are sockets but
no caller's connection; a Unix socket the board offers for the door to connect to."""
import os
import pty
import select
import socket
import subprocess
import threading
import unittest

from test_recipes import (EXPECT_SECONDS, QUIN, Caller, Site, base_env, door32_sys, door_sys,
                          on_pty, read_log, wait_exit, with_fd, write_lines)


def run_without_caller(site, drop, pass_fds=(), handle_fd=None):
    """The door with /dev/null on standard input and output (and the BBS's descriptor as 4 when
    given): it has no caller on stdio and must end by itself at once."""
    argv = [QUIN, drop] if handle_fd is None else with_fd(handle_fd, [QUIN, drop])
    proc = subprocess.Popen(argv, cwd=site.door, env=base_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=pass_fds)
    try:
        _, err = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("the door did not end by itself within 10 s")
    return proc.returncode, err.decode(errors="replace"), read_log(site.door)


class Relay(threading.Thread):
    """A board's relay between its end of the caller's connection and the pseudo-terminal it
    made for the door: every byte copied both ways, until either side ends."""

    def __init__(self, sock_fd, master):
        super().__init__(daemon=True)
        self.sock_fd, self.master = sock_fd, master
        self.stop_r, self.stop_w = os.pipe()

    def run(self):
        peers = {self.sock_fd: self.master, self.master: self.sock_fd}
        while True:
            ready, _, _ = select.select([self.sock_fd, self.master, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    return
                os.write(peers[fd], data)

    def stop(self):
        os.write(self.stop_w, b"x")
        self.join(5)
        os.close(self.stop_r)
        os.close(self.stop_w)


class PseudoTerminalRelay(unittest.TestCase):
    def setUp(self):
        self.site = Site()

    def tearDown(self):
        self.site.close()

    def test_cr_nul_ends_the_line_and_the_next_key_arrives(self):
        """WWIV's STDIO relay passes a telnet client's Enter as CR NUL into the door's
        pseudo-terminal: the key after every Enter must still arrive."""
        drop = os.path.join(self.site.bbs, "temp1", "DOOR.SYS")
        write_lines(drop, door_sys("COM1"), "\n")
        proc, master = on_pty([QUIN, drop], self.site.door, base_env())
        try:
            caller = Caller(master)
            caller.to_the_menu(enter=b"\r\0")
            caller.leave_through_partition_9(enter=b"\r\0")
            self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
        finally:
            os.close(master)

    def door32_with_socket(self, bbs="Magicka 0.9"):
        drop = os.path.join(self.site.bbs, "node1", "door32.sys")
        write_lines(drop, door32_sys(2, 4, bbs=bbs), "\r\n")
        caller_end, bbs_end = socket.socketpair()
        return drop, caller_end, bbs_end

    def test_relay_pseudo_terminal_leaves_the_door32_socket_to_the_relay(self):
        """MagickaBBS in stdio mode: forkpty for the door, the socket left open in it and named
        in DOOR32.SYS, and its relay reading the socket. The door reads its pseudo-terminal
        only, so no key goes astray; also when a wrapper script starts it without exec."""
        wrapper = self.site.script("quin.sh", f'{QUIN} "$1"\nexit $?\n')
        for what, argv in (("the door itself", [QUIN]), ("a wrapper without exec", ["/bin/sh", wrapper])):
            with self.subTest(what):
                self.site.clear_log()
                self.run_under_relay(argv)
                log = read_log(self.site.door)
                self.assertIn("DOOR32.SYS comm type 2, handle 4: standard input is the pseudo-terminal a board's "
                              "relay made for the door", log)
                self.assertIn("COM1 line: stdio", log)

    def run_under_relay(self, argv):
        drop, caller_end, bbs_end = self.door32_with_socket()
        pid, master = pty.fork()
        if pid == 0:  # the door: its own session, the pseudo-terminal its controlling terminal
            try:
                if bbs_end.fileno() == 4:
                    os.set_inheritable(4, True)
                else:
                    os.dup2(bbs_end.fileno(), 4)
                os.chdir(self.site.door)
                os.execve(argv[0], argv + [drop], base_env())
            finally:
                os._exit(127)
        relay = Relay(bbs_end.fileno(), master)
        relay.start()
        try:
            caller = Caller(caller_end.fileno())
            caller.to_the_menu()
            # Keys one at a time, each on its own: two readers of the socket would lose some.
            for key in b"9\r":
                caller.send(bytes([key]))
            caller.wait_for(b"Returning you to the board...")
            _, status = os.waitpid(pid, 0)
            pid = 0
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            if pid:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            relay.stop()
            os.close(master)
            caller_end.close()
            bbs_end.close()

    def test_an_inherited_terminal_leaves_the_socket_to_the_door(self):
        """A board started by hand in a terminal, in socket mode: the door's terminal belongs to
        the sysop's shell two processes up, and the socket is the caller's line."""
        drop, caller_end, bbs_end = self.door32_with_socket()
        fd = bbs_end.fileno()
        # The shell leads the terminal's session; the board and then the door are its children.
        board = f'/bin/sh -c \'"$0" "$1" 4<&{fd}; :\' {QUIN} {drop}; :'
        proc, master = on_pty(["/bin/sh", "-c", board], self.site.door, base_env(DOORKIT_CONSOLE="none"),
                              pass_fds=(fd,))
        bbs_end.close()
        try:
            caller = Caller(caller_end.fileno())
            caller.wait_for(b"Want ANSI? [y/n]:")
            caller.send(b"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0")  # the window size it asks for
            caller.send(b"n\r\n")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r\n")
            caller.wait_for(b"[*]:>")
            caller.leave_through_partition_9(enter=b"\r\n")
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            os.close(master)
            caller_end.close()
        self.assertIn("COM1 line: telnet:fd:4 (DOOR32.SYS)", read_log(self.site.door))

    def test_synchronet_door32_socket_is_a_raw_line(self):
        """Synchronet runs telnet with the caller itself and hands the door a raw connection to
        its relay: the door sends it no telnet commands."""
        drop, caller_end, bbs_end = self.door32_with_socket(bbs="Synchronet BBS for Linux  Version 3.22a")
        fd = bbs_end.fileno()
        proc = subprocess.Popen(with_fd(fd, [QUIN, drop]), cwd=self.site.door, env=base_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=(fd,))
        bbs_end.close()
        try:
            caller = Caller(caller_end.fileno())
            caller.wait_for(b"Want ANSI? [y/n]:")
            self.assertNotIn(b"\xff", caller.consumed)
            caller.send(b"n\r")
            caller.wait_for(b"Press (Enter) to continue:")
            caller.send(b"\r")
            caller.wait_for(b"[*]:>")
            caller.leave_through_partition_9()
            self.assertEqual(wait_exit(proc, 10), 0)
        finally:
            caller_end.close()
        self.assertIn("COM1 line: fd:4 (DOOR32.SYS, raw and unclean: the board runs telnet itself and never agrees BINARY)", read_log(self.site.door))


class NoCallerOnStdio(unittest.TestCase):
    def setUp(self):
        self.site = Site()

    def tearDown(self):
        self.site.close()

    def test_dev_null_on_standard_input_is_named_as_the_cause(self):
        """Synchronet's socket mode with DOOR.SYS: /dev/null on stdio, the caller on a socket."""
        drop = os.path.join(self.site.bbs, "node1", "DOOR.SYS")
        write_lines(drop, door_sys("COM1:"), "\n")
        status, err, log = run_without_caller(self.site, drop)
        self.assertEqual(status, 1)
        cause = "standard input is /dev/null: no caller there; use the BBS's socket with DOORKIT_COM1=fd:N"
        self.assertIn(cause, log)
        self.assertIn(cause, err)
        self.assertNotIn("the caller hung up", log)

    def test_a_day_of_minutes_is_flagged(self):
        """A board that writes the caller's seconds where the file holds minutes."""
        lines = door_sys("COM1:")
        lines[18] = "3540"  # 59 minutes, in seconds
        drop = os.path.join(self.site.bbs, "node1", "DOOR.SYS")
        write_lines(drop, lines, "\r\n")
        _, _, log = run_without_caller(self.site, drop)
        self.assertIn("the drop file gives 3540 minutes left, more than a day: does the BBS write seconds there?",
                      log)

    def test_door32_numbers_are_never_wrapped(self):
        """A handle beyond 32 bits is refused with its line and value; minutes beyond what the
        kit counts are its largest count, not a negative time that puts the caller out."""
        drop = os.path.join(self.site.bbs, "node1", "door32.sys")
        write_lines(drop, door32_sys(2, 4294967306), "\r\n")
        status, _, log = run_without_caller(self.site, drop)
        self.assertEqual(status, 1)
        self.assertIn(f'DOOR32.SYS {drop} refused: line 2 (handle) holds a number its field cannot hold: '
                      '"4294967306"', log)
        lines = door32_sys(2, 4)
        lines[8] = "99999999"
        write_lines(drop, lines, "\r\n")
        _, _, log = run_without_caller(self.site, drop)
        self.assertIn("caller Marta Caller, line COM1, UART 3F8h IRQ 4, 32767 minutes left", log)

    def test_door32_sockets_that_are_no_callers_connection(self):
        """Only a connected stream socket is a caller's line; the others leave COM1 on stdio."""
        unix_path = os.path.join(self.site.top, "listening.sock")

        def listening_tcp():
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            return s

        def listening_unix():
            s = socket.socket(socket.AF_UNIX)
            s.bind(unix_path)
            s.listen(1)
            return s

        def connected_udp():
            peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            peer.bind(("127.0.0.1", 0))
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.connect(peer.getsockname())
            self.addCleanup(peer.close)
            return s

        cases = [("a listening TCP socket", listening_tcp, "listening socket"),
                 ("a listening Unix socket", listening_unix, "listening socket"),
                 ("a connected UDP socket", connected_udp, "datagram socket"),
                 ("a stream socket never connected", socket.socket, "socket with no peer")]
        drop = os.path.join(self.site.bbs, "node1", "door32.sys")
        write_lines(drop, door32_sys(2, 4), "\r\n")
        for what, make, kind in cases:
            with self.subTest(what):
                self.site.clear_log()
                s = make()
                try:
                    status, _, log = run_without_caller(self.site, drop, pass_fds=(s.fileno(),),
                                                        handle_fd=s.fileno())
                finally:
                    s.close()
                self.assertEqual(status, 1)
                self.assertIn(f"DOOR32.SYS comm type 2, handle 4: the handle is a {kind}, not a caller's "
                              "connection; COM1 stays on stdio", log)


class UnixSocketLine(unittest.TestCase):
    def test_the_door_connects_to_the_boards_unix_socket(self):
        """WWIV's socket modes offer the caller's line as a Unix socket to connect to."""
        site = Site()
        listener = socket.socket(socket.AF_UNIX)
        try:
            path = os.path.join(site.top, "node1.sock")
            listener.bind(path)
            listener.listen(1)
            listener.settimeout(EXPECT_SECONDS)
            drop = os.path.join(site.bbs, "temp1", "DOOR.SYS")
            write_lines(drop, door_sys("COM1"), "\n")
            proc = subprocess.Popen([QUIN, drop], cwd=site.door, env=base_env(DOORKIT_COM1=f"unix:{path}"),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                proc.kill()
                proc.wait()
                raise AssertionError("the door did not connect")
            with conn:
                caller = Caller(conn.fileno())
                caller.to_the_menu()
                caller.leave_through_partition_9()
                self.assertEqual(wait_exit(proc, EXPECT_SECONDS), 0)
            self.assertIn(f"COM1 line: unix:{path}", read_log(site.door))
        finally:
            listener.close()
            site.close()


if __name__ == "__main__":
    unittest.main()
