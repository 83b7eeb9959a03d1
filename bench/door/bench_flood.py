"""A caller who floods the door: after the sign-on the caller sends, as fast as the door takes
them, first a line far past the 127-character limit (every character past it rings the local
bell), then random bytes; the door's resident memory is sampled all the while. Nothing a caller
sends may grow the door's memory: the target is a peak (VmHWM) no more than 1 MiB above the
resident memory at the menu, for FLOOD_SECONDS (default 20) of each kind of flood.
Run by run.sh beside bench_door.py (whose helpers it uses). The local console is `none`; the
caller is on a TCP listen: line; the menu has no partition that
ends the door, and empty answers are allowed up to 32000 in a row."""
import os
import random
import select
import shutil
import subprocess
import sys
import time

from bench_door import connect, free_port, make_board, memory

QUIN, MKCFG = sys.argv[1], sys.argv[2]
SECONDS = float(os.environ.get("FLOOD_SECONDS", "20"))
LIMIT_KB = 1024


def board():
    d = make_board(MKCFG, "system excess_cr=32000\npartition 1 task=3 title=News tname=NEWS.ASC\n",
                   caller="FLOOD CALLER", prefix="quin-flood-")
    with open(os.path.join(d, "NEWS.ASC"), "wb") as f:
        f.write(b"No news today.\r\n")
    return d



def until(s, needle, seconds=20.0):
    buf = b""
    end = time.time() + seconds
    while needle not in buf:
        if time.time() > end:
            raise RuntimeError(f"no {needle!r}")
        r, _, _ = select.select([s], [], [], 0.5)
        if r:
            chunk = s.recv(1 << 16)
            if not chunk:
                raise RuntimeError("connection closed")
            buf += chunk
    return buf


def flood(s, proc, make_chunk):
    """Sends chunks while the door takes them, reads what it sends back, samples memory."""
    s.setblocking(False)
    sent = 0
    end = time.time() + SECONDS
    while time.time() < end and proc.poll() is None:
        r, w, _ = select.select([s], [s], [], 0.1)
        if r:
            try:
                if not s.recv(1 << 16):
                    break
            except BlockingIOError:
                pass
        if w:
            try:
                sent += s.send(make_chunk())
            except BlockingIOError:
                pass
    s.setblocking(True)
    return sent


def run():
    d = board()
    port = free_port()
    env = dict(os.environ, DOORKIT_COM1=f"listen:127.0.0.1:{port}", DOORKIT_CONSOLE="none",
               QUIN_LOG="none")
    proc = subprocess.Popen([QUIN, "DOOR.SYS"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = connect(port)
    failed = False
    try:
        until(s, b"Want ANSI? [y/n]:")
        s.sendall(b"n\r")
        until(s, b"continue")
        s.sendall(b"\r")
        until(s, b"[*]:>")
        time.sleep(0.5)
        base = memory(proc.pid)["VmRSS"]
        rnd = random.Random(14)
        floods = [
            ("a line past its limit (bells)", lambda: b"x" * 4096),
            ("random bytes", lambda: bytes(rnd.getrandbits(8) for _ in range(4096))),
        ]
        for name, chunk in floods:
            sent = flood(s, proc, chunk)
            if proc.poll() is not None:
                print(f"flood: {name}: the door ended (status {proc.returncode}) after {sent} bytes")
                failed = True
                break
            mem = memory(proc.pid)
            grew = mem["VmHWM"] - base
            ok = grew <= LIMIT_KB
            failed = failed or not ok
            print(f"flood: {name}: {sent / 1e6:.1f} MB in {SECONDS:.0f} s; resident {base} kB at the menu, "
                  f"now {mem['VmRSS']} kB, peak {mem['VmHWM']} kB (+{grew} kB; target at most +{LIMIT_KB} kB)"
                  f" {'ok' if ok else 'OVER'}")
    finally:
        s.close()
        proc.kill()
        proc.wait()
        shutil.rmtree(d, ignore_errors=True)
    return 1 if failed else 0


sys.exit(run())
