"""The session's ends, timed from the event to the door's exit (waitpid): SIGTERM and SIGHUP at
an idle menu prompt on each kind of line, and SIGTERM and a hang-up 0, 0.05, 0.3 and 1 s after
output (goal: 5 ms); F8 from the sysop's terminal and from an attached console while the caller
stopped reading in the middle of a long text (SIGTERM there for comparison), and F8 while the
transfer driver runs on the caller's line (SIGTERM there for comparison), goal 2 s for these, see
STALLED_GOAL_S; and SIGTERM, SIGHUP, SIGINT and F8 while the real dsz and lrzsz's sz send a file
to lrzsz's rz that stopped reading (goal 1 s). Median and worst of RUNS runs (environment
variable ENDS_BENCH_RUNS, default 5)."""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "door_e2e"))
from callers import choose_download, start_transfer  # noqa: E402
from test_session_ends import F8, KEY_F8, SLOW_DSZ, Door  # noqa: E402

RUNS = int(os.environ.get("ENDS_BENCH_RUNS", "5"))
DSZ = os.environ.get("QUIN_DSZ", "")
RZ = shutil.which("rz")
SZ = shutil.which("sz")
# The real driver under the name the door runs.
REAL_DSZ = '#!/bin/sh\necho $$ > dsz.pid\nexec "{dsz}" "$@"\n'
STOPPED_RECEIVER_GOAL_S = 1.0
# The key or signal is acted on within a tick or two; the rest is the closing's own drain of what
# the ring holds, which keeps its bounded wait (it gives up on a line that takes nothing for about
# a third of a second, but a socket whose kernel buffer still takes bytes counts as a line that
# takes them).
STALLED_GOAL_S = 2.0


def timed(make, prepare, event, seconds=10):
    door = make()
    try:
        prepare(door)
        event(door)
        rc, took = door.wait_exit(seconds)
        return took, rc
    finally:
        door.close()


def report(name, goal_s, runs):
    times = [t for t, _ in runs]
    worst = max(times)
    ok = worst <= goal_s and {rc for _, rc in runs} == {1}
    print(f"  {name:46} median {statistics.median(times) * 1000:8.1f} ms   worst {worst * 1000:8.1f} ms"
          f"   goal {goal_s * 1000:g} ms   {'met' if ok else 'not met'}")
    return ok


def idle(door):
    door.to_menu()
    time.sleep(0.3)


def stalled(door):
    door.to_menu()
    door.stop_reading_in_a_long_text()


def after_output(seconds):
    def prepare(door):
        door.to_menu()
        time.sleep(0.3)
        door.send(b"?\r")  # an unknown choice: the menu's prompt again
        door.got = b""
        door.read_until(b":>")
        if seconds:
            time.sleep(seconds)
    return prepare


class StoppedReceiver:
    """A download of a large file through the real dsz and sz to rz on the caller's socket; once
    it runs, rz is stopped (SIGSTOP), so that the caller's socket and the relay fill up."""

    def __init__(self):
        self.rz = None

    def prepare(self, door):
        with open(os.path.join(door.board, "SAMPLE.ZIP"), "wb") as f:
            f.write(os.urandom(64 << 20))
        choose_download(door)
        into = os.path.join(door.board, "received")
        os.mkdir(into)
        self.rz = subprocess.Popen([RZ, "-q", "-y"], stdin=door.fd, stdout=door.fd, stderr=subprocess.DEVNULL,
                                   cwd=into)
        time.sleep(0.5)  # the transfer runs
        self.rz.send_signal(signal.SIGSTOP)
        time.sleep(0.5)  # nothing moves any more

    def release(self):
        if self.rz is not None:
            self.rz.kill()
            self.rz.send_signal(signal.SIGCONT)
            self.rz.wait()
            self.rz = None


def stopped_receiver_run(event, console):
    receiver = StoppedReceiver()
    try:
        return timed(lambda: Door("listen", console, dsz=REAL_DSZ.format(dsz=os.path.abspath(DSZ))),
                     receiver.prepare, event)
    finally:
        receiver.release()


def main():
    ok = True
    print(f"the session's ends, {RUNS} runs each (event to exit, waitpid)")
    for after in (0, 0.05, 0.3, 1.0):
        runs = [timed(lambda: Door("listen", "none"), after_output(after),
                      lambda d: d.proc.send_signal(signal.SIGTERM)) for _ in range(RUNS)]
        ok &= report(f"SIGTERM {after:g} s after output, listen", 0.005, runs)
        runs = [timed(lambda: Door("listen", "none"), after_output(after), lambda d: d.hang_up())
                for _ in range(RUNS)]
        ok &= report(f"hang-up {after:g} s after output, listen", 0.005, runs)
    for line in ("listen", "telnet:listen", "pty"):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            runs = [timed(lambda: Door(line, "none"), idle, lambda d: d.proc.send_signal(sig)) for _ in range(RUNS)]
            ok &= report(f"{sig.name} at the menu, {line}", 0.005, runs)
    runs = [timed(lambda: Door("telnet:listen", "tty", big_text=True), stalled,
                  lambda d: d.proc.send_signal(signal.SIGTERM)) for _ in range(RUNS)]
    ok &= report("SIGTERM, caller stopped reading", STALLED_GOAL_S, runs)
    for console in ("tty", "socket"):
        runs = [timed(lambda: Door("telnet:listen", console, big_text=True), stalled,
                      lambda d: d.sysop(F8, KEY_F8)) for _ in range(RUNS)]
        ok &= report(f"F8, caller stopped reading, {console} console", STALLED_GOAL_S, runs)
    runs = [timed(lambda: Door("listen", "tty", dsz=SLOW_DSZ), start_transfer,
                  lambda d: d.sysop(F8, KEY_F8)) for _ in range(RUNS)]
    ok &= report("F8 during the transfer driver, tty console", STALLED_GOAL_S, runs)
    runs = [timed(lambda: Door("listen", "tty", dsz=SLOW_DSZ), start_transfer,
                  lambda d: d.proc.send_signal(signal.SIGTERM)) for _ in range(RUNS)]
    ok &= report("SIGTERM during the transfer driver", STALLED_GOAL_S, runs)
    if DSZ and RZ and SZ:
        events = [("SIGTERM", "none", lambda d: d.proc.send_signal(signal.SIGTERM)),
                  ("SIGHUP", "none", lambda d: d.proc.send_signal(signal.SIGHUP)),
                  ("SIGINT", "none", lambda d: d.proc.send_signal(signal.SIGINT)),
                  ("F8", "tty", lambda d: d.sysop(F8, KEY_F8))]
        for name, console, event in events:
            runs = [stopped_receiver_run(event, console) for _ in range(RUNS)]
            ok &= report(f"{name}, dsz and sz, receiver stopped", STOPPED_RECEIVER_GOAL_S, runs)
    else:
        print("  dsz and sz with a receiver that stopped: skipped (no dsz built, or no lrzsz)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
