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
import termios
import tty

DOOR = sys.argv[1]
# Every byte but NUL (the door echoes with the kit's string sender), CR (telnet's CR NUL) and the
# two the driver consumes, Ctrl-K and Ctrl-S. XON (11h) is in: telnetlib would drop it from what
# it reads, so the echo is read from the socket and decoded here.
PAYLOAD = bytes(b for b in range(256) if b not in (0x00, 0x0B, 0x0D, 0x13)) + b"\xff\xff"
IAC = 0xFF


def telnet_decode(raw, state):
    """Data bytes of a telnet stream: IAC IAC is 0xFF, other commands are skipped. `state`
    carries an unfinished command over to the next chunk."""
    out = bytearray()
    for b in raw:
        if state["skip"]:
            state["skip"] -= 1
        elif state["iac"]:
            state["iac"] = False
            if b == IAC:
                out.append(IAC)
            elif 251 <= b <= 254:  # WILL, WONT, DO, DONT and their option
                state["skip"] = 1
        elif b == IAC:
            state["iac"] = True
        else:
            out.append(b)
    return bytes(out)


def read_telnet(client, n, seconds, done=None, pause=0.0):
    """Up to n data bytes (or until done(data)) read straight from the client's socket."""
    sock = client.get_socket()
    state = {"iac": False, "skip": 0}
    data = client.read_very_eager()  # whatever telnetlib already holds
    end = time.time() + seconds
    while len(data) < n and not (done and done(data)) and time.time() < end:
        r, _, _ = select.select([sock], [], [], 0.5)
        if r:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += telnet_decode(chunk, state)
            if pause and len(data) < n // 4:
                time.sleep(pause)
    return data
BIG_LINE = bytes(range(0x20, 0x7E)) + b"\r\n"
BIG = BIG_LINE * (1024 * 1024 // len(BIG_LINE) + 1) + b"END\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(com1, *args):
    env = dict(os.environ, DOORKIT_COM1=com1, DOORKIT_CONSOLE="none")
    return subprocess.Popen([DOOR, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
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


def telnet_session(*args):
    """Starts the door on a telnet listen: line and connects a telnet client to it."""
    port = free_port()
    proc = start(f"telnet:listen:127.0.0.1:{port}", *args)
    client = None
    for _ in range(100):
        try:
            client = telnetlib.Telnet("127.0.0.1", port, timeout=10)
            break
        except OSError:
            time.sleep(0.1)
    if client is None:
        proc.kill()
        proc.wait()
        raise AssertionError("telnet: could not connect")
    assert client.read_until(b"READY\r\n", timeout=10).endswith(b"READY\r\n"), "telnet: no READY"
    return proc, client


def check_telnet():
    proc, client = telnet_session()
    try:
        # IAC doubled on the wire, by hand: telnetlib's write() would double it once more.
        client.get_socket().sendall(PAYLOAD.replace(b"\xff", b"\xff\xff"))
        got = read_telnet(client, len(PAYLOAD), 20)
        assert got == PAYLOAD, f"telnet echo: {len(got)} of {len(PAYLOAD)} bytes: {got!r}"
        client.close()
        finish(proc, "telnet")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    proc, client = telnet_session("big")
    try:
        client.write(b"g")
        # A slow reader for the first quarter.
        got = read_telnet(client, len(BIG), 90, done=lambda d: d.endswith(b"END\r\n"), pause=0.001)
        assert got == BIG, f"telnet: big text {len(got)} of {len(BIG)} bytes"
        client.close()
        finish(proc, "telnet big")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def pty_session(*args):
    """Starts the door on a pty line and opens the terminal end it names, in raw mode."""
    proc = start("pty", *args)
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
    if name is None:
        proc.kill()
        proc.wait()
        raise AssertionError(f"pty: no device named: {buf!r}")
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    # TCSANOW: the default TCSAFLUSH would throw away what the door already sent.
    tty.setraw(fd, termios.TCSANOW)
    return proc, fd


def read_exact(fd, n, seconds, pause=0.0):
    data = b""
    end = time.time() + seconds
    while len(data) < n and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            data += os.read(fd, 65536)
            if pause and len(data) < n // 4:
                time.sleep(pause)
    return data


def check_pty():
    proc, fd = pty_session()
    try:
        assert read_exact(fd, 7, 10) == b"READY\r\n"
        os.write(fd, PAYLOAD)
        got = read_exact(fd, len(PAYLOAD), 20)
        assert got == PAYLOAD, f"pty echo: {len(got)} of {len(PAYLOAD)} bytes: {got!r}"
        os.close(fd)
        finish(proc, "pty")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    proc, fd = pty_session("big")
    try:
        assert read_exact(fd, 7, 10) == b"READY\r\n"
        os.write(fd, b"g")
        got = read_exact(fd, len(BIG), 200, pause=0.001)
        assert got == BIG, f"pty: big text {len(got)} of {len(BIG)} bytes"
        os.close(fd)
        finish(proc, "pty big")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    check_telnet()
    check_pty()
    print("serial_e2e: telnet and pty passed")
