// Time accounting: the caller's minutes used and left, counted from the clock texts of the
// session (HH:MM read as minutes after midnight, seconds ignored), the event cut at opening, the
// minutes-left check of every key poll, credit granted during the session, and the two
// PCBOARD.SYS image words that carry minutes left and time credit back to the BBS. The clock
// texts themselves (tw_clock_string, tw_hhmm_minutes, ...) live in clock.cpp.
#include "doorkit/session/timekeep.h"

#include <cstddef>

#include "doorkit/comm/output.h"
#include "doorkit/session/timekeep_internal.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"
#include "pc/session_report.h"

namespace {

constexpr int kMinutesPerDay = 1440;

// One midnight is crossed at most: a negative difference of two times of day gets a day added.
int16_t wrap_day(int minutes) {
    return static_cast<int16_t>(minutes < 0 ? minutes + kMinutesPerDay : minutes);
}

void refresh_clock() { tw_clock_string(tw_system_time_HHMMSS.data()); }

int16_t now_minutes() { return tw_hhmm_minutes(tw_system_time_HHMMSS.data()); }

int16_t opened_minutes() { return tw_hhmm_minutes(tw_time_opened.data()); }

// For the check of every key poll: tw_minutes_since_open as of this tick (the PC's clock moves
// by ticks, and the check would otherwise ask DOS for the time at every key).
int16_t minutes_since_open_this_tick() {
    const uint32_t tick = pc::bios::tick_count();
    if (doorkit::shared_state.clock_read_tick != tick) {
        doorkit::shared_state.clock_read_tick = tick;
        doorkit::shared_state.clock_read_used = tw_minutes_since_open();
    }
    return doorkit::shared_state.clock_read_used;
}

// The event cut applies only where the BBS's event data is trustworthy and binding.
bool event_cuts_time() { return tw_event_active == 1 && tw_event_slide != 1; }

}  // namespace

int16_t tw_minutes_since_open() {
    refresh_clock();
    return wrap_day(now_minutes() - opened_minutes());
}

int16_t tw_mins_left_system() {
    return static_cast<int16_t>(tw_min_left - tw_minutes_since_open());
}

int16_t tw_system_time_used() {
    refresh_clock();
    tw_time_on = opened_minutes();
    return wrap_day(now_minutes() - tw_time_on);
}

int16_t tw_event_minutes() { return tw_hhmm_minutes(tw_event_time.data()); }

int16_t tw_mins_before_event() { return wrap_day(tw_event_minutes() - now_minutes()); }

int16_t tw_check_event() {
    const int16_t m = tw_mins_before_event();
    return tw_min_left > m ? static_cast<int16_t>(tw_min_left - m) : int16_t{0};
}

void tw_event_warning() {
    tw_newline();
    tw_color(12);
    tw_s_puts(tw_gen_msgs[1]);
}

void tw_open_time_setup() {
    if (event_cuts_time() && tw_PCB12 != 1 && tw_text_dropfile == 0) {
        const int16_t n = tw_check_event();
        if (n != 0) {
            tw_min_left = static_cast<int16_t>(tw_min_left - n);
            tw_event_warning();
        }
    }
    tw_time_credit_old = tw_time_credit;
    tw_time_credit = 0;
}

void tw_pcb12_time_left() {
    refresh_clock();
    const int16_t elapsed = wrap_day(now_minutes() - tw_hhmm_minutes(tw_time_logged.data()));
    tw_min_left = static_cast<int16_t>(tw_time_limit - elapsed);
}

int16_t tw_check_time_left() {
    const auto m = static_cast<int16_t>(tw_min_left - minutes_since_open_this_tick());
    if (pcbsys_words::standard_layout()) tw_pcbsys_put_word(m, pcbsys_words::kMinutesLeft);
    const int total = tw_time_credit + m;
    if (doorkit::shared_state.minutes_reported != total) {
        pc::report_minutes_left(total);
        doorkit::shared_state.minutes_reported = total;
    }
    if (total < 0 && !tw_door_closing) tw_end_session(doorkit::EndSource::time_limit, kLogoffTimeExpired);
    return static_cast<int16_t>(total);
}

void tw_adjust_time_allowed(int16_t minutes) {
    if (tw_PCB != 1) return;
    tw_time_credit = static_cast<int16_t>(tw_time_credit + minutes);
    const int total = tw_mins_left_system() + tw_time_credit;
    if (event_cuts_time()) {
        const int16_t m = tw_mins_before_event();
        if (total > m) {
            tw_time_credit = static_cast<int16_t>(tw_time_credit - (total - m));
            tw_event_warning();
        }
    }
    tw_pcbsys_put_word(tw_time_credit, pcbsys_words::credit_offset());
}

// A door program may pass any offset; a word that would not fit in the image is not stored.
void tw_pcbsys_put_word(int16_t value, int16_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) + 2 > tw_pcbsys_image.size()) return;
    const auto v = static_cast<uint16_t>(value);
    tw_pcbsys_image[static_cast<size_t>(offset)] = static_cast<uint8_t>(v & 0xFF);
    tw_pcbsys_image[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(v >> 8);
}

void tw_wait(int16_t seconds) {
    if (seconds <= 0) return;
    pc::bios::wait_ms(static_cast<uint32_t>(seconds) * 1000U);
}
