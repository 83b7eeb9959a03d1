"""The renderer's frames read back through a terminal emulator: every code page 437 glyph, every
attribute as colours, bold and blink, clipping to a narrow terminal, the status rows kept at the
bottom of a short one, and a frame after a small change that carries only that change."""
import os
import subprocess
import tempfile
import unittest

from screen import BlinkScreen, CP437, PC_COLOUR, feed

FIXTURE = os.environ["HOST_RENDER_FIXTURE"]


def frames(page, rows, cols, second=False):
    with tempfile.TemporaryDirectory() as d:
        out = [os.path.join(d, "1"), os.path.join(d, "2")]
        subprocess.run([FIXTURE, page, str(rows), str(cols)] + (out if second else out[:1]), check=True)
        return [open(p, "rb").read() for p in (out if second else out[:1])]


class Renderer(unittest.TestCase):
    def test_every_glyph(self):
        (frame,) = frames("glyphs", 25, 80)
        s = BlinkScreen(80, 25)
        feed(s, frame)
        for code in range(256):
            cell = s.buffer[code // 32][code % 32]
            self.assertEqual(cell.data, CP437[code], "code %02Xh" % code)
            self.assertEqual((cell.fg, cell.bg, cell.bold), ("white", "black", False))
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (9, 5, False))

    def test_every_attribute(self):
        (frame,) = frames("attrs", 25, 80)
        s = BlinkScreen(80, 25)
        feed(s, frame)
        for r in range(16):
            for c in range(16):
                attr = r * 16 + c
                cell = s.buffer[r][c]
                want = (chr(ord("A") + c), PC_COLOUR[attr & 7], PC_COLOUR[(attr >> 4) & 7], bool(attr & 8))
                self.assertEqual((cell.data, cell.fg, cell.bg, cell.bold), want, "attribute %02Xh" % attr)
                self.assertEqual(s.blink[(r, c)], bool(attr & 0x80), "blink of %02Xh" % attr)

    def test_narrow_terminal_clips_every_row(self):
        (frame,) = frames("glyphs", 25, 20)
        s = BlinkScreen(20, 25)
        feed(s, frame)
        for r in range(8):
            self.assertEqual("".join(s.buffer[r][c].data for c in range(20)),
                             CP437[r * 32:r * 32 + 20], "row %d" % r)
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (9, 5, False))
        (frame,) = frames("glyphs", 25, 4)
        s = BlinkScreen(4, 25)
        feed(s, frame)
        self.assertTrue(s.cursor.hidden, "the cursor's cell is not on the terminal")

    def test_short_narrow_terminal_keeps_the_status_rows_at_its_bottom(self):
        # 20 rows of 60: the page's rows 6 to 25, each cut at column 60, nothing wrapped.
        first, second = frames("session", 20, 60, second=True)
        s = BlinkScreen(60, 20)
        feed(s, first)
        lines = ["".join(s.buffer[r][c].data for c in range(60)) for r in range(20)]
        for line in range(18):
            self.assertEqual(lines[line][:7], "row %02d " % (line + 6))
        self.assertEqual(lines[18][:10], "STATUS 24 ")
        self.assertEqual(lines[19][:10], "STATUS 25 ")
        self.assertEqual(lines[19][59], "9")
        cell = s.buffer[19][0]
        self.assertEqual((cell.fg, cell.bg), ("black", "white"))
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (17, 10, False))
        # The cursor goes to page row 4 (the change there): the window follows it, the row on
        # the terminal's first line, the status rows still at the bottom.
        feed(s, second)
        lines = ["".join(s.buffer[r][c].data for c in range(60)) for r in range(20)]
        for line in range(18):
            self.assertEqual(lines[line][:7], "row %02d " % (line + 4))
        self.assertEqual(lines[0][7], "Z")
        self.assertEqual(lines[18][:10], "STATUS 24 ")
        self.assertEqual(lines[19][:10], "STATUS 25 ")
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (0, 8, False))

    def test_short_terminal_after_a_clear_screen_shows_the_cursors_row(self):
        # 10 rows: the cursor at the top of a cleared page is in view, above the status rows.
        first, second = frames("session", 10, 80, second=True)
        s = BlinkScreen(80, 10)
        feed(s, first)
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (7, 10, False))
        feed(s, second)
        self.assertEqual("".join(s.buffer[0][c].data for c in range(7)), "row 04 ")
        self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (0, 8, False))
        self.assertEqual("".join(s.buffer[8][c].data for c in range(10)), "STATUS 24 ")

    def test_a_one_line_scroll_uses_the_terminals_scrolling(self):
        # The page scrolled a line: the frame scrolls the terminal, draws the new row and the
        # status cells that changed, and sends no row that only moved.
        for rows in (25, 26, 12):
            with self.subTest(rows=rows):
                first, second = frames("scroll", rows, 80, second=True)
                s = BlinkScreen(80, rows)
                feed(s, first)
                feed(s, second)
                window = min(rows, 25) - 2
                top = 23 - window
                got = ["".join(s.buffer[r][c].data for c in range(80)) for r in range(min(rows, 25))]
                for line in range(window - 1):
                    self.assertEqual(got[line][:7], "row %02d " % (top + line + 2), f"line {line}")
                self.assertEqual(got[window - 1], "new row" + "." * 73)
                cell = s.buffer[window - 1][3]
                self.assertEqual((cell.fg, cell.bg), ("white", "blue"))
                self.assertEqual(got[window][70:75], "XXXXX")
                self.assertEqual(got[window + 1][:10], "STATUS 25 ")
                self.assertEqual((s.cursor.y, s.cursor.x, s.cursor.hidden), (window - 1, 10, False))
                self.assertNotIn(b"row ", second, "a row that only moved was sent again")
                self.assertLess(len(second), 200, second)

    def test_large_terminal_leaves_the_rest_blank(self):
        (frame,) = frames("glyphs", 40, 120)
        s = BlinkScreen(120, 40)
        feed(s, frame)
        self.assertEqual("".join(s.buffer[0][c].data for c in range(80, 120)), " " * 40)
        self.assertEqual(s.buffer[30][5].data, " ")

    def test_second_frame_sends_only_the_change(self):
        first, second = frames("attrs", 25, 80, second=True)
        s = BlinkScreen(80, 25)
        feed(s, first)
        feed(s, second)
        cell = s.buffer[3][7]
        self.assertEqual((cell.data, cell.fg, cell.bg, cell.bold), ("Z", "brown", "red", True))
        self.assertEqual(s.buffer[3][6].data, "G")
        self.assertEqual(s.buffer[3][8].data, "I")
        self.assertEqual((s.cursor.y, s.cursor.x), (3, 8))
        self.assertLess(len(second), 40, second)


if __name__ == "__main__":
    unittest.main()
