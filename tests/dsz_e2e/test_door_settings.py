"""The DSZ_ settings the door gives its transfer driver, seen by a stand-in dsz in the board's
directory that writes down its environment: DSZ_TELNET=1 on the door's telnet line,
DSZ_UNCLEAN=1 on a line named ",unclean" and on a telnet line without BINARY both ways, and a sysop's own DSZ_ settings, in the door's
environment, passed on as the sysop gave them (the door once removed a DSZ_TELNET=1 the sysop
had set). The door is driven through its menu as in the door's download tests, whose caller
and board this borrows."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "door_e2e"))
import test_download_e2e as door  # noqa: E402

STAND_IN = """#!/bin/sh
env | grep '^DSZ_' | sort > dsz.env
exit 0
"""


class DoorSettings(unittest.TestCase):
    def test_each_line_and_the_sysops_own_settings(self):
        cases = [  # the line, the line's name (or the test's default), the sysop's settings, what dsz sees
            ("stdio", None, {}, []),
            ("stdio", "stdio,unclean", {}, ["DSZ_UNCLEAN=1"]),
            # This telnet caller never answers the door's offer of BINARY, so neither direction
            # is binary: a bare CR is an end of line, and dsz is told to escape every control byte.
            ("telnet", None, {}, ["DSZ_TELNET=1", "DSZ_UNCLEAN=1"]),
            ("stdio", None, {"DSZ_TELNET": "1"}, ["DSZ_TELNET=1"]),
            ("telnet", None, {"DSZ_TELNET": "0", "DSZ_FF": "iac"}, ["DSZ_FF=iac", "DSZ_TELNET=0", "DSZ_UNCLEAN=1"]),
            ("stdio", "stdio,unclean", {"DSZ_UNCLEAN": "0"}, ["DSZ_UNCLEAN=0"]),
        ]
        for kind, name, sysop, seen in cases:
            with self.subTest(line=name or kind, sysop=sysop):
                board = door.make_board()
                with open(os.path.join(board, "dsz"), "w") as f:
                    f.write(STAND_IN)
                settings = dict(sysop, **({"DOORKIT_COM1": name} if name else {}))
                line = None
                try:
                    for variable in ("DSZ_TELNET", "DSZ_UNCLEAN", "DSZ_FF"):
                        os.environ.pop(variable, None)
                    line = door.Door(kind, board, sysop_env=settings)
                    line.caller.to_download(1)
                    line.caller.expect("Transfer complete!", seconds=door.TRANSFER_SECONDS)
                    with open(os.path.join(board, "dsz.env")) as f:
                        self.assertEqual(f.read().split(), seen)
                finally:
                    if line:
                        line.close()
                    door.shutil.rmtree(board, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
