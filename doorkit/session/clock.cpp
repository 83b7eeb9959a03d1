// The clock texts of the session: the current DOS time as HH:MM:SS, the DOS date as MM/DD/YY,
// the stamp taken when the door opens, and the HH:MM reader that every minute count of the time
// accounting is built on. Times come from DOS functions 2Ch and 2Ah of the PC layer, so a test
// sets them through the machine's wall clock.
#include <cstdio>
#include <cstring>

#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

namespace {
// Two digits of a field that is always 0..99 here, so the text keeps its fixed width.
void put2(char* out, unsigned value) {
    value %= 100;
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// A decimal number of at most two characters, in the manner of atoi: leading blanks, an
// optional sign, digits up to the first other character.
int small_number(const char* s, int width) {
    int i = 0;
    while (i < width && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < width && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int value = 0;
    while (i < width && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    return negative ? -value : value;
}
}  // namespace

void tw_clock_string(char* buf9) {
    const pc::dos::Time t = pc::dos::get_time();
    put2(buf9, t.hour);
    buf9[2] = ':';
    put2(buf9 + 3, t.minute);
    buf9[5] = ':';
    put2(buf9 + 6, t.second);
    buf9[8] = '\0';
}

void tw_date_string(char* buf9) {
    const pc::dos::Date d = pc::dos::get_date();
    // Years from 2000 on count from 2000, earlier ones from 1900; the remainder keeps two
    // digits for the years after 2099 that DOS can still hold.
    const unsigned year = d.year >= 2000 ? d.year - 2000u : d.year - 1900u;
    put2(buf9, d.month);
    buf9[2] = '/';
    put2(buf9 + 3, d.day);
    buf9[5] = '/';
    put2(buf9 + 6, year);
    buf9[8] = '\0';
}

void tw_stamp_clock(char* time_buf, char* date_buf) {
    tw_date_string(date_buf);
    tw_clock_string(time_buf);
    std::memcpy(tw_time_opened.data(), time_buf, 9);
    // The key poll's reading of the minutes used counted from the old opening time.
    doorkit::shared_state.clock_read_tick.reset();
}

int16_t tw_hhmm_minutes(const char* text) {
    // Copy at most five characters, so that a short text is never read past its end.
    char hhmm[5] = {' ', ' ', ' ', ' ', ' '};
    for (int i = 0; i < 5 && text != nullptr && text[i] != '\0'; ++i) hhmm[i] = text[i];
    return static_cast<int16_t>(small_number(hhmm, 2) * 60 + small_number(hhmm + 3, 2));
}
