"""A 4 MiB ZMODEM download through dsz (the door's option string, a DOS name through the drive
map, lrzsz's sz underneath) against lrzsz's sz alone, each to lrzsz's rz over a socket pair,
measured in the same run, alternating, the median of several runs each. Prints both times and
the ratio (the door's whole path aims at 1.5 times sz alone at most). Then the same download
with dsz relaying sz's output, as on a telnet line (DSZ_TELNET=1: 0FFh as ZDLE 'm') and on one
that is not binary-clean (DSZ_UNCLEAN=1: every control byte escaped too), each with its min,
median and max beside sz alone's."""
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
        relayed = {"DSZ_TELNET=1": dict(env, DSZ_TELNET="1"), "DSZ_UNCLEAN=1": dict(env, DSZ_UNCLEAN="1")}
        times = {"dsz": [], "sz": [], **{name: [] for name in relayed}}
        for _ in range(RUNS):
            times["sz"].append(transfer(alone, inbox, env))
            times["dsz"].append(transfer(through_dsz, inbox, env))
            for name, relay_env in relayed.items():
                times[name].append(transfer(through_dsz, inbox, relay_env))
        sz_s = statistics.median(times["sz"])
        dsz_s = statistics.median(times["dsz"])
        print(f"ZMODEM 4 MiB over a socket pair, median of {RUNS}:")
        print(f"  sz -> rz alone:      {sz_s * 1000:8.1f} ms")
        print(f"  dsz (sz) -> rz:      {dsz_s * 1000:8.1f} ms")
        print(f"  ratio dsz / sz:      {dsz_s / sz_s:8.2f}  (the door's whole path: at most 1.5)")
        def spread(values):
            return f"{min(values) * 1000:.1f} / {statistics.median(values) * 1000:.1f} / {max(values) * 1000:.1f} ms"
        print(f"dsz relaying sz's output, min / median / max of {RUNS}:")
        print(f"  sz -> rz alone:      {spread(times['sz'])}")
        for name in relayed:
            ratio = statistics.median(times[name]) / sz_s
            print(f"  {'dsz ' + name + ':':21s}{spread(times[name])}  ({ratio:.2f} x sz alone)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
