"""The door as a sysop installs it: `cmake --install` of the build into a scratch DESTDIR (what
`make install` runs), every manual page free of warnings, the installed door run once for a
caller on standard input and output from the installed samples, through the menu to the
partition that leaves with errorlevel 0; every program's --help and --version in a scratch
directory that stays empty; and the Debian package (`make deb`) depending on lrzsz, free of
lintian's errors and warnings when lintian is installed."""
import glob
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

# Each expectation waits at most this long: a door that works answers within milliseconds, and
# a broken one fails its test in seconds instead of holding ctest to its time-out.
EXPECT_SECONDS = 5.0

BUILD = os.environ["QUIN_BUILD_DIR"]
PREFIX = "/usr/local"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="quin-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=cls.destdir))
        cls.root = cls.destdir + PREFIX

    deb = None
    deb_dir = None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)
        if cls.deb_dir:
            shutil.rmtree(cls.deb_dir, ignore_errors=True)

    def test_programs_pages_and_samples_are_installed(self):
        for program in ["quin", "qntsetup", "quin-mkcfg"]:
            self.assertTrue(os.access(f"{self.root}/bin/{program}", os.X_OK), program)
            self.assertTrue(os.path.isfile(f"{self.root}/share/man/man1/{program}.1.gz"), program)
        for optional in ["dsz", "quin-console"]:
            if os.path.exists(f"{BUILD}/{optional}/{optional}"):
                self.assertTrue(os.access(f"{self.root}/bin/{optional}", os.X_OK), optional)
                self.assertTrue(os.path.isfile(f"{self.root}/share/man/man1/{optional}.1.gz"), optional)
        for sample in ["quin.cfg", "MENU.ANS", "MENU.ASC", "DOOR.SYS", "SAMPLE.ZIP"]:
            self.assertTrue(os.path.isfile(f"{self.root}/share/quin/{sample}"), sample)

    def test_every_program_answers_help_and_version_and_touches_no_file(self):
        programs = ["quin", "qntsetup", "quin-mkcfg"] + [
            p for p in ["dsz", "quin-console"] if os.path.exists(f"{self.root}/bin/{p}")]
        scratch = tempfile.mkdtemp(prefix="quin-words-")
        try:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch,
                   "XDG_RUNTIME_DIR": scratch, "TMPDIR": scratch}
            for program in programs:
                for word, expected in [("--help", "Usage: " + program), ("--version", program + " 3.04\n")]:
                    r = subprocess.run([f"{self.root}/bin/{program}", word], cwd=scratch, env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                       timeout=10)
                    self.assertEqual(r.returncode, 0, f"{program} {word}: {r.stderr}")
                    self.assertTrue(r.stdout.startswith(expected), f"{program} {word}: {r.stdout!r}")
                    self.assertEqual(r.stderr, "", f"{program} {word}")
                    self.assertEqual(os.listdir(scratch), [], f"{program} {word} left a file")
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def test_manual_pages_have_no_warnings(self):
        pages = glob.glob(f"{self.root}/share/man/man1/*.1.gz")
        self.assertGreaterEqual(len(pages), 3)
        for page in pages:
            r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
            self.assertEqual(r.returncode, 0, page)
            self.assertEqual(r.stderr.strip(), "", page)
            self.assertIn("NAME", r.stdout, page)

    def test_installed_door_serves_a_caller_on_stdio(self):
        board = tempfile.mkdtemp(prefix="quin-board-")
        try:
            share = f"{self.root}/share/quin"
            for name in os.listdir(share):
                shutil.copy(os.path.join(share, name), board)
            subprocess.run([f"{self.root}/bin/quin-mkcfg", "quin.cfg", "."], cwd=board, check=True)
            # QUIN_DIR names the board; the drop file is given relative to where the BBS runs.
            env = dict(os.environ, QUIN_DIR=board, DOORKIT_CONSOLE="none", QUIN_LOG="none")
            os.rename(f"{board}/DOOR.SYS", f"{board}/door.sys")
            drop_file = os.path.relpath(f"{board}/door.sys")
            door = subprocess.Popen([f"{self.root}/bin/quin", drop_file],
                                    env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            seen = b""

            def wait_for(text, seconds=EXPECT_SECONDS):
                nonlocal seen
                end = time.time() + seconds
                while time.time() < end:
                    if text in seen:
                        seen = seen[seen.index(text) + len(text):]
                        return
                    ready, _, _ = select.select([door.stdout], [], [], 0.1)
                    if ready:
                        chunk = os.read(door.stdout.fileno(), 65536)
                        if not chunk:
                            break
                        seen += chunk
                raise AssertionError(f"{text!r} did not come; last bytes: {seen[-300:]!r}")

            try:
                wait_for(b"Want ANSI? [y/n]:")
                # The kit upper-cases a copy: what ps shows is what the BBS passed.
                with open(f"/proc/{door.pid}/cmdline", "rb") as f:
                    self.assertEqual(f.read().split(b"\0")[1], drop_file.encode())
                door.stdin.write(b"n\r")
                door.stdin.flush()
                for prompt, answer in [(b"Press (Enter) to continue:", b"\r"),
                                       (b"[*]:>", b"9\r")]:
                    wait_for(prompt)
                    door.stdin.write(answer)
                    door.stdin.flush()
                wait_for(b"Returning you to the board...")
                self.assertEqual(door.wait(timeout=EXPECT_SECONDS), 0)
            finally:
                if door.poll() is None:
                    door.kill()
                    door.wait()
                for f in (door.stdin, door.stdout, door.stderr):
                    f.close()
        finally:
            shutil.rmtree(board, ignore_errors=True)

    def debian_package(self):
        """The package `make deb` builds, made once for the tests that look at it."""
        if Installed.deb is None:
            Installed.deb_dir = tempfile.mkdtemp(prefix="quin-deb-")
            subprocess.run(["cpack", "-G", "DEB", "-B", Installed.deb_dir, "--config",
                            f"{BUILD}/CPackConfig.cmake"], check=True, capture_output=True)
            debs = glob.glob(f"{Installed.deb_dir}/quin_*.deb")
            self.assertEqual(len(debs), 1)
            Installed.deb = debs[0]
        return Installed.deb

    def test_debian_package_depends_on_lrzsz(self):
        deb = self.debian_package()
        info = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Package", "Maintainer"],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("lrzsz", info)
        self.assertIn("@example.org>", info)  # the placeholder a packager replaces
        files = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn("./usr/bin/quin\n", files)
        self.assertIn("./usr/share/quin/quin.cfg", files)
        self.assertIn("./usr/share/doc/quin/copyright", files)
        self.assertIn("./usr/share/man/man1/quin.1.gz", files)

    @unittest.skipIf(shutil.which("lintian") is None, "lintian is not installed")
    def test_debian_package_is_lintian_clean(self):
        # Neither errors nor warnings; the informational tags left are named in docs/door.md.
        r = subprocess.run(["lintian", "--no-cfg", self.debian_package()], capture_output=True,
                           text=True, timeout=90)
        tags = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], r.stdout)


if __name__ == "__main__":
    # The first failure ends the run: a broken door fails the whole file in seconds.
    unittest.main(failfast=True)
