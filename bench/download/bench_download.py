"""A 4 MiB ZMODEM download through the door (the caller on a raw TCP listen: line and on a
telnet:listen: line, lrzsz's rz on the caller's side, the driver `dsz` in the door's directory:
the end-to-end tests' stand-in over lrzsz's sz, or QUIN_DSZ) against sz -> rz alone over a TCP
loopback connection, in the same run. Prints each time (median of 5, from the receiver's start
to its end) and the ratio to lrzsz alone; the target is at most 1.5."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "door_e2e"))
import test_download_e2e as e2e  # noqa: E402

e2e.DATA = bytes((i * 7 + i // 256) & 0xFF for i in range(4 << 20))
RUNS = 5


def lrzsz_alone():
    d = tempfile.mkdtemp(prefix="quin-bench-dl-")
    try:
        with open(os.path.join(d, "F"), "wb") as f:
            f.write(e2e.DATA)
        os.mkdir(os.path.join(d, "in"))
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        client = socket.create_connection(("127.0.0.1", port))
        server, _ = listener.accept()
        listener.close()
        t0 = time.time()
        sz = subprocess.Popen(["sz", "-q", "F"], cwd=d, stdin=server, stdout=server)
        rz = subprocess.Popen(["rz", "-q"], cwd=os.path.join(d, "in"), stdin=client, stdout=client)
        rz.wait()
        took = time.time() - t0
        sz.wait()
        server.close()
        client.close()
        return took
    finally:
        shutil.rmtree(d, ignore_errors=True)


def through_door(kind):
    case = e2e.Downloads()
    case.setUp()
    try:
        return case.download(kind, 1, ["-q"])
    finally:
        case.tearDown()


def main():
    alone = statistics.median(lrzsz_alone() for _ in range(RUNS))
    print(f"download: 4 MiB ZMODEM, lrzsz alone over TCP: {alone:.3f} s")
    status = 0
    for kind in ("tcp", "telnet"):
        t = statistics.median(through_door(kind) for _ in range(RUNS))
        ratio = t / alone
        print(f"download: 4 MiB ZMODEM through the door on {kind}: {t:.3f} s, {ratio:.2f} x lrzsz alone"
              f" (target <= 1.5)")
        if ratio > 1.5:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
