"""A pyte screen that also keeps blink (pyte itself drops SGR 5), and the PC's colours as pyte
names them."""
import pyte

# PC colour number (low three bits) to pyte's colour name.
PC_COLOUR = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]

# The code page 437 glyphs as the renderer must show them.
CP437 = (" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
         + "".join(chr(c) for c in range(0x20, 0x7F)) + "⌂"
         + "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
         + "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
         + "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0")
assert len(CP437) == 256


class BlinkScreen(pyte.Screen):
    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.blinking = False
        self.blink = {}  # (row, col) -> bool

    def select_graphic_rendition(self, *attrs, private=False):
        for a in attrs or (0,):
            if a == 0 or a == 25:
                self.blinking = False
            elif a == 5:
                self.blinking = True
        super().select_graphic_rendition(*[a for a in attrs if a not in (5, 25)] or [0]
                                         if attrs else [])

    def draw(self, data):
        for ch in data:
            self.blink[(self.cursor.y, self.cursor.x)] = self.blinking
            super().draw(ch)


def feed(screen, data):
    stream = pyte.ByteStream(screen)
    stream.feed(data)
