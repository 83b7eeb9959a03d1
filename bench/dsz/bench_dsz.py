"""A 4 MiB ZMODEM download through dsz (the door's option string, a DOS name through the drive
map, lrzsz's sz underneath) against lrzsz's sz alone, each to lrzsz's rz over a socket pair,
measured in the same run, alternating, the median of several runs each. Prints both times and
the ratio (the door's whole path aims at 1.5 times sz alone at most)."""
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("DSZ_BENCH_RUNS", "7"))
SIZE = 4 * 1024 * 1024


def transfer(sender, inbox, env):
    for name in os.listdir(inbox):
        os.unlink(os.path.join(inbox, name))
    a, b = socket.socketpair()
    start = time.perf_counter()
    snd = subprocess.Popen(sender, stdin=a, stdout=a, stderr=subprocess.DEVNULL, env=env)
    rcv = subprocess.Popen(["rz"], stdin=b, stdout=b, stderr=subprocess.DEVNULL, cwd=inbox)
    a.close()
    b.close()
    codes = (snd.wait(120), rcv.wait(120))
    elapsed = time.perf_counter() - start
    if codes != (0, 0) or os.path.getsize(os.path.join(inbox, "big.bin")) != SIZE:
        sys.exit(f"transfer failed: {sender[0]} {codes}")
    return elapsed


def main():
    dsz = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="dsz-bench-")
    try:
        drive = os.path.join(tmp, "c")
        os.makedirs(os.path.join(drive, "files"))
        path = os.path.join(drive, "files", "big.bin")
        with open(path, "wb") as f:
            f.write(random.Random(4).randbytes(SIZE))
        inbox = os.path.join(tmp, "inbox")
        os.mkdir(inbox)
        env = dict(os.environ, DOORKIT_DRIVE_C=drive)
        through_dsz = [dsz, "portx", "3F8,4", "pB4096", "pa3000", "handshake", "cts", "sz", "C:\\FILES\\BIG.BIN"]
        alone = ["sz", path]
        times = {"dsz": [], "sz": []}
        for _ in range(RUNS):
            times["sz"].append(transfer(alone, inbox, env))
            times["dsz"].append(transfer(through_dsz, inbox, env))
        sz_s = statistics.median(times["sz"])
        dsz_s = statistics.median(times["dsz"])
        print(f"ZMODEM 4 MiB over a socket pair, median of {RUNS}:")
        print(f"  sz -> rz alone:      {sz_s * 1000:8.1f} ms")
        print(f"  dsz (sz) -> rz:      {dsz_s * 1000:8.1f} ms")
        print(f"  ratio dsz / sz:      {dsz_s / sz_s:8.2f}  (the door's whole path: at most 1.5)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
