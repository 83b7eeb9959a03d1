#!/usr/bin/env python3
"""The serial driver with real peers: a telnet client on a listen: line and a reader on a
pseudo-terminal. Each gets every byte the door sends, in order (0xFF included), the door gets
every byte the peer sends, a 1 MiB text reaches a slow reader whole, and the door notices when
the peer hangs up."""
import os
import re
import select
import socket
import subprocess
import sys
import telnetlib
import time
import tty

DOOR = sys.argv[1]
# Every byte but those the driver or the line consume: NUL, CR (telnet's CR NUL), Ctrl-K, Ctrl-S.
PAYLOAD = bytes(b for b in range(256) if b not in (0x00, 0x0B, 0x0D, 0x13)) + b"\xff\xff"
BIG_LINE = bytes(range(0x20, 0x7E)) + b"\r\n"
BIG = BIG_LINE * (1024 * 1024 // len(BIG_LINE) + 1) + b"END\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(com1):
    env = dict(os.environ, DOORKIT_COM1=com1, DOORKIT_CONSOLE="none")
    return subprocess.Popen([DOOR], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def finish(proc, what):
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError(f"{what}: the door did not notice the hang-up")
    err = proc.stderr.read().decode(errors="replace")
    assert proc.returncode == 3, f"{what}: exit {proc.returncode}: {err}"
    assert "carrier_lost 1" in err, f"{what}: {err}"


def check_telnet():
    port = free_port()
    proc = start(f"telnet:listen:127.0.0.1:{port}")
    try:
        client = None
        for _ in range(100):
            try:
                client = telnetlib.Telnet("127.0.0.1", port, timeout=10)
                break
            except OSError:
                time.sleep(0.1)
        assert client, "telnet: could not connect"
        client.read_until(b"READY\r\n", timeout=10)
        client.write(PAYLOAD.replace(b"\xff", b"\xff\xff"))  # IAC doubled on the wire
        got = b""
        deadline = time.time() + 20
        while len(got) < len(PAYLOAD) and time.time() < deadline:
            got += client.read_some()
        assert got == PAYLOAD, f"telnet echo: {len(got)} of {len(PAYLOAD)} bytes"
        client.write(b"\x02")
        got = b""
        deadline = time.time() + 90
        while not got.endswith(b"END\r\n") and time.time() < deadline:
            got += client.read_some()
            if len(got) < 256 * 1024:
                time.sleep(0.001)  # a slow reader for the first quarter
        assert got == BIG, f"telnet: big text {len(got)} of {len(BIG)} bytes"
        client.close()
        finish(proc, "telnet")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check_pty():
    proc = start("pty")
    try:
        name = None
        buf = b""
        deadline = time.time() + 10
        while name is None and time.time() < deadline:
            r, _, _ = select.select([proc.stderr], [], [], 0.5)
            if r:
                buf += os.read(proc.stderr.fileno(), 4096)
                m = re.search(rb"(/dev/pts/\d+)", buf)
                if m:
                    name = m.group(1).decode()
        assert name, f"pty: no device named: {buf!r}"
        fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)

        def read_exact(n, seconds):
            data = b""
            end = time.time() + seconds
            while len(data) < n and time.time() < end:
                r, _, _ = select.select([fd], [], [], 0.5)
                if r:
                    data += os.read(fd, 65536)
            return data

        assert read_exact(7, 10) == b"READY\r\n"
        os.write(fd, PAYLOAD)
        got = read_exact(len(PAYLOAD), 20)
        assert got == PAYLOAD, f"pty echo: {len(got)} of {len(PAYLOAD)} bytes"
        os.write(fd, b"\x02")
        got = read_exact(len(BIG), 90)
        assert got == BIG, f"pty: big text {len(got)} of {len(BIG)} bytes"
        os.close(fd)
        finish(proc, "pty")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    check_telnet()
    check_pty()
    print("serial_e2e: telnet and pty passed")
