// Text file display: the bytes of a file go to the caller and the local screen as they are (a tab
// becomes a blank; a NUL, which ANSI artists use as a blank cell, goes out too and shows as the
// PC's glyph 0, a blank: a piece is sent with its length, never as a C string), with a "More:"
// question after each page unless the page length is 0, a typed-ahead NS or the answer NS switches
// the pauses off, and Ctrl-K stops the display at once. With pauses each byte goes out by itself,
// so the question comes right after the line feed that fills the page; without them the text goes
// out in pieces of up to 254 bytes. The file is read in blocks of 2000 bytes into the session's
// work buffer; nothing is allocated.
//
// A Ctrl-Z ends the text: whatever follows it (a SAUCE record behind ANSI art, for example) is
// never shown.
#include <array>
#include <cstring>

#include "doorkit/comm/output.h"
#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/console/display.h"
#include "doorkit/console/input.h"
#include "doorkit/shared/state.h"
#include "pc/log.h"
#include "pc/pc.h"

doorkit::DisplayState doorkit::display;

namespace {
constexpr uint16_t kBlockSize = 2000;
constexpr int kStageSize = 254;
constexpr int kLineWidth = 81;  // a line is counted when the column passes this
constexpr uint8_t kCtrlZ = 0x1A;

bool begins_with_ns(const char* word) { return word[0] == 'N' && word[1] == 'S'; }
}  // namespace

int16_t tw_nomore() {
    const auto hint_length = static_cast<int16_t>(std::strlen(tw_gen_msgs[10]) +
                                                  std::strlen(tw_gen_msgs[11]));
    tw_get_def(tw_gen_msgs[11], tw_gen_msgs[10]);
    const auto answer_length = static_cast<int16_t>(std::strlen(tw_cmdline.data()));
    tw_back_space(static_cast<int16_t>(answer_length + hint_length));
    if (begins_with_ns(tw_cmdline.data())) return 0;
    if (tw_get_nextpar() != 0) return tw_par[0] == 'N' || tw_ctrlk_hit != 0 ? 2 : 1;
    return 1;
}

int16_t tw_display_file(const char* path) {
    // Once the session is ending nothing more is shown (nor logged as shown) to a caller who may
    // be gone.
    if (tw_session_ending()) {
        tw_cmdline[0] = '\0';
        return 0;
    }
    tw_newline();
    char* const block = tw_display_buffer != nullptr ? tw_display_buffer : tw_text_buffer.data();
    const uint8_t attribute = tw_get_attribute();
    bool pausing = true;
    if (tw_get_nextpar() == 1 && begins_with_ns(tw_par.data())) pausing = false;

    int16_t result = 0;
    const int handle = pc::dos::open(path, pc::dos::kRead | pc::dos::kDenyNone);
    if (handle < 0) {
        pc::log("file missing: %s: %s", pc::log_path(path).c_str(), pc::dos::open_error_text());
        tw_s_puts("ERROR: Unable to open file!\a\r\n");
        result = 1;
    } else {
        pc::log("file shown: %s", pc::log_path(path).c_str());
        if (tw_page_length == 0) pausing = false;
        int lines = 0, column = 0, index = 0, staged = 0;
        std::array<char, kStageSize> stage{};
        tw_CtrlK_ON();
        bool done = false;
        while (!done) {
            int got = pc::dos::read(handle, block, kBlockSize);
            if (got <= 0) break;
            for (int taken = 0; taken < got && !done;) {
                if (tw_session_ending() || tw_ctrlk_hit == 1) break;
                auto byte = static_cast<uint8_t>(block[taken++]);
                const bool end_of_text = byte == kCtrlZ;
                if (!end_of_text) {
                    if (byte == '\t') byte = ' ';
                    stage[static_cast<size_t>(index++)] = static_cast<char>(byte);
                    ++staged;
                    ++column;
                    if (byte == '\n' || column > kLineWidth) {
                        ++lines;
                        column = 0;
                    }
                }
                if (!pausing && !end_of_text && taken < got && index < kStageSize) continue;
                if (staged > 0) {
                    tw_s_putstdn(&stage[static_cast<size_t>(index - staged)], static_cast<size_t>(staged));
                    staged = 0;
                }
                if (end_of_text) {
                    done = true;
                    break;
                }
                tw_reset_idle();
                if (tw_check_CTRL_K() != 0) {
                    tw_ctrlk_hit = 1;
                    done = true;
                    break;
                }
                if (index == kStageSize) index = 0;
                if (pausing && tw_page_length != 0) {
                    if (lines == tw_page_length) {
                        lines = 0;
                        const int16_t answer = tw_nomore();
                        if (answer == 0) pausing = false;
                        if (answer == 2) done = true;
                    }
                } else {
                    lines = 0;
                }
            }
            if (tw_session_ending() || tw_ctrlk_hit == 1) done = true;
        }
        pc::dos::close(handle);
    }
    tw_set_attribute(attribute);
    tw_cmdline[0] = '\0';
    tw_CtrlK_OFF();
    return result;
}
