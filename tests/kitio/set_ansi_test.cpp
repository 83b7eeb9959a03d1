// tw_set_ANSI, with which a door program decides on ANSI itself (this door leaves it to the drop
// file): it stores its argument, and any non-zero value lets cursor positioning and the clears
// go out as ANSI sequences. Colour is not its business: that follows tw_graphics.
#include "tests/kitio/rig.h"

namespace {

using SetAnsi = KitIo;

TEST_F(SetAnsi, SwitchesTheSequencesButNotTheColours) {
    const auto sequences = [] {
        tw_pos_cursor(5, 80);
        tw_clear_eol();
        tw_clear_row(3);
        tw_clr_screen();
        tw_color(12);
    };
    tw_set_ANSI(0);
    EXPECT_EQ(tw_ansi_enabled, 0);
    sequences();
    EXPECT_EQ(take_caller(), "\f\x1b[1;31m") << "a form feed for the clear, the colour as before";

    tw_set_ANSI(2);
    EXPECT_EQ(tw_ansi_enabled, 2) << "the argument itself is stored";
    sequences();
    EXPECT_EQ(take_caller(), "\x1b[5;80H\x1b[K\x1b[3;1H\x1b[K\x1b[2J\x1b[H\x1b[1;31m");
}

}  // namespace
