"""The telnet line with real clients: a client written against the protocol (negotiation seen
byte for byte, 0FFh both ways, CR NUL and CR LF), Python's telnetlib, and the system's telnet
program typing through a pseudo-terminal."""
import os
import re
import select
import shutil
import socket
import subprocess
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib

from term import Terminal

ECHO = os.environ["HOST_LINE_ECHO"]
IAC, WILL, WONT, DO, DONT = 255, 251, 252, 253, 254
BINARY, ECHO_OPT, SGA, NAWS, CHARSET = 0, 1, 3, 31, 42


class Server:
    """host_line_echo on telnet:listen:127.0.0.1:0; what it read, one hex line per read."""

    def __init__(self):
        self.proc = subprocess.Popen([ECHO, "telnet:listen:127.0.0.1:0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        assert select.select([self.proc.stderr], [], [], 5.0)[0], "the echo program never said its port"
        line = self.proc.stderr.readline().decode()
        self.port = int(re.search(r"port (\d+)", line).group(1))

    def received(self, want, seconds=5.0):
        got = b""
        end = time.time() + seconds
        while len(got) < len(want) and time.time() < end:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if r:
                line = self.proc.stdout.readline().decode().strip()
                if line == "hangup" or not line:
                    break
                got += bytes.fromhex(line)
        return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def read_exactly(sock, n, seconds=5.0):
    sock.settimeout(seconds)
    got = b""
    while len(got) < n:
        chunk = sock.recv(n - len(got))
        if not chunk:
            break
        got += chunk
    return got


class Telnet(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)

    def test_protocol_byte_for_byte(self):
        s = socket.create_connection(("127.0.0.1", self.server.port))
        self.addCleanup(s.close)
        offers = bytes([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, ECHO_OPT,
                        IAC, DO, NAWS, IAC, WILL, CHARSET])
        self.assertEqual(read_exactly(s, len(offers)), offers)
        s.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, ECHO_OPT]))
        # FFh escaped, CR NUL, CR LF, a NOP: binary both ways, so the CRs' companions stay.
        s.sendall(b"a\xff\xffb\r\x00c\r\nd\xff\xf1e")
        self.assertEqual(self.server.received(b"a\xffb\r\x00c\r\nde"), b"a\xffb\r\x00c\r\nde")
        # The echo comes back with FFh doubled.
        echo = b"a\xff\xffb\r\x00c\r\nde"
        self.assertEqual(read_exactly(s, len(echo)), echo)
        s.close()
        self.server.proc.wait(5)
        self.assertEqual(self.server.proc.returncode, 0, "the hang-up was seen")

    def test_telnetlib(self):
        tn = telnetlib.Telnet("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(tn.close)
        seen = []
        tn.set_option_negotiation_callback(lambda sock, cmd, opt: seen.append((cmd[0], opt[0])))
        tn.write(b"hello \xff there\r\n")  # telnetlib doubles the FFh
        self.assertEqual(self.server.received(b"hello \xff there\r"), b"hello \xff there\r")
        self.assertEqual(tn.read_until(b"there\r", 5), b"hello \xff there\r")
        self.assertIn((WILL, BINARY), seen)
        self.assertIn((DO, BINARY), seen)
        self.assertIn((WILL, ECHO_OPT), seen)

    @unittest.skipUnless(shutil.which("telnet"), "no telnet program")
    def test_telnet_program(self):
        t = Terminal(["telnet", "127.0.0.1", str(self.server.port)], {})
        self.addCleanup(t.close)
        self.assertTrue(t.wait_for(lambda: b"Connected" in t.raw), t.raw)
        t.pump(1.5)  # negotiation settles (a loaded machine, a sanitizer build: give it time)
        t.send(b"door\r")
        self.assertEqual(self.server.received(b"door\r", seconds=15.0), b"door\r")
        self.assertTrue(t.wait_for(lambda: b"door" in t.raw.split(b"character is")[-1]))


if __name__ == "__main__":
    unittest.main()
