// Time accounting on the virtual clock: minutes used and left across midnight and minute
// boundaries, the event cut at opening, PCBoard 12 minutes left, the time check that ends the
// session at the minute after the last, and credit granted during the session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit/doorkit.h"
#include "tests/timeclose/rig.h"

namespace {

// The destination needs room for the text and its closing zero: "02:00" takes six bytes.
void set_text(char* dest, const char* s) { std::strcpy(dest, s); }

struct Hms { int h, m, s; };

TEST(TimeUsed, CountsClockMinutesAcrossMidnightAndMinuteEdges) {
    // Each row ties three results together: left is min_left less since_open, and used_shown is
    // prev_used plus since_open. With 60 left, 35 used earlier and 12 minutes open, that gives 48
    // left and 47 used. Across midnight the difference wraps by a day: 00:10 less 23:50 is -1420,
    // plus 1440 is 20.
    struct Case { const char* name; Hms opened; int16_t min_left, prev_used; Hms now;
                  int16_t since_open, left, used_shown; };
    const Case cases[] = {
        {"opened 23:50 with 30, at 00:10", {23, 50, 0}, 30, 0, {0, 10, 0}, 20, 10, 20},
        {"10:00:59 to 10:01:00 is a minute", {10, 0, 59}, 30, 0, {10, 1, 0}, 1, 29, 1},
        {"10:00:00 to 10:00:59 is none", {10, 0, 0}, 30, 0, {10, 0, 59}, 0, 30, 0},
        {"35 used earlier, open for 12", {10, 0, 0}, 60, 35, {10, 12, 0}, 12, 48, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(c.opened.h, c.opened.m, c.opened.s);
        // The opening is stamped while the clock still stands at the opening time; the later
        // clock_to() supplies the elapsed minutes.
        rig::stamp_opening();
        tw_min_left = c.min_left;
        tw_prev_used = c.prev_used;
        pc.clock_to(c.now.h, c.now.m, c.now.s);

        EXPECT_EQ(tw_minutes_since_open(), c.since_open);
        // Checked after tw_minutes_since_open(), so the text has to show the moved clock and not
        // the opening time.
        EXPECT_EQ(std::string(tw_system_time_HHMMSS.data()),
                  rig::clock_hhmmss(pc.host.wall_clock()));
        EXPECT_EQ(tw_mins_left_system() + tw_time_credit, c.left);
        EXPECT_EQ(tw_system_time_used() + tw_prev_used, c.used_shown);
        EXPECT_EQ(tw_time_on, tw_hhmm_minutes(tw_time_opened.data()));
    }
}

TEST(TimeEvent, MinutesBeforeEventWrapAtMidnight) {
    rig::Pc pc(23, 0, 0);
    rig::stamp_opening();
    set_text(tw_event_time.data(), "00:30");
    // 00:30 is minute 30 and 23:00 is minute 1380; the difference of -1350 plus 1440 gives 90.
    EXPECT_EQ(tw_mins_before_event(), 90);
    set_text(tw_event_time.data(), "23:00");
    // An event in the current minute is 0 minutes away, not a full day of 1440.
    EXPECT_EQ(tw_mins_before_event(), 0);
}

// The opening's event cut: only a standard PCBOARD.SYS with an active event that may not slide
// loses the minutes that would overrun the event, and only then is the warning shown.
TEST(TimeEvent, OpeningCutsTimeOnlyForAFixedEventOfAStandardPcboardSys) {
    // expect_left is the smaller of min_left and the minutes to the event when the cut applies,
    // otherwise min_left unchanged. At 23:00 with an event at 00:30, 120 becomes 90. Having
    // exactly 60 left with 60 to go is no overrun, so it brings no warning.
    struct Case { const char* name; Hms opened; const char* event; int16_t min_left;
                  int16_t active, slide, pcb12, text; int16_t expect_left; bool warned; };
    const Case cases[] = {
        {"90 left, event in 60", {1, 0, 0}, "02:00", 90, 1, 0, 0, 0, 60, true},
        {"45 left, event in 60", {1, 0, 0}, "02:00", 45, 1, 0, 0, 0, 45, false},
        {"exactly up to the event", {1, 0, 0}, "02:00", 60, 1, 0, 0, 0, 60, false},
        {"event across midnight", {23, 0, 0}, "00:30", 120, 1, 0, 0, 0, 90, true},
        {"sliding event", {1, 0, 0}, "02:00", 90, 1, 1, 0, 0, 90, false},
        {"no event scheduled", {1, 0, 0}, "02:00", 90, 0, 0, 0, 0, 90, false},
        {"PCBoard 12", {1, 0, 0}, "02:00", 90, 1, 0, 1, 0, 90, false},
        {"text drop file", {1, 0, 0}, "02:00", 90, 1, 0, 0, 1, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(c.opened.h, c.opened.m, c.opened.s);
        // The PCBoard 12 row keeps tw_PCB at 1, so tw_PCB12 alone has to prevent the cut there.
        tw_PCB = c.text ? 0 : 1;
        tw_PCB12 = c.pcb12;
        tw_text_dropfile = c.text;
        tw_event_active = c.active;
        tw_event_slide = c.slide;
        set_text(tw_event_time.data(), c.event);
        tw_min_left = c.min_left;
        // A nonzero credit makes the move to tw_time_credit_old visible; with 0 the checks at the
        // end of the loop could not tell a move from no action.
        tw_time_credit = 7;
        rig::stamp_opening();

        tw_open_time_setup();

        EXPECT_EQ(tw_min_left, c.expect_left);
        const std::string warning = "Warning, Time adjusted due to upcoming event!";
        // Comparing presence with the flag also fails a row that warns when it should stay silent.
        EXPECT_EQ(pc.screen_text().find(warning) != std::string::npos, c.warned);
        if (c.warned) {  // no colour without graphics
            EXPECT_EQ(pc.screen_attr_of(warning), 0x07);
        }
        // The credit the drop file brought moves aside in every case.
        EXPECT_EQ(tw_time_credit_old, 7);
        EXPECT_EQ(tw_time_credit, 0);
    }
}

TEST(TimeEvent, WarningReachesACallerInColour) {
    rig::Pc pc(1, 0, 0);
    rig::open_remote_port();
    tw_graphics = 1;
    tw_PCB = 1;
    tw_event_active = 1;
    set_text(tw_event_time.data(), "02:00");
    tw_min_left = 90;
    rig::stamp_opening();
    // The count is taken before the setup call so that sent_since() returns just what the warning
    // and the closing send.
    const size_t before = pc.sent_count();

    tw_open_time_setup();
    tw_close_door();  // drains the queue to the line

    // rfind with position 0 can match only at the start, so nothing may precede the line break and
    // the colour sequence.
    EXPECT_EQ(pc.sent_since(before).rfind(
                  "\r\n\x1b[1;31mWarning, Time adjusted due to upcoming event!", 0),
              0u);
    // 0x0C is bright red in a PC text attribute, the same colour that 1;31 selects in the ANSI
    // sequence; the two number their colours differently.
    EXPECT_EQ(pc.screen_attr_of("Warning, Time adjusted"), 0x0C);
}

TEST(TimePcb12, MinutesLeftFromLogonTimeAndLimit) {
    // The expected value is the limit less the minutes since logon: 23:50 to 00:05 is 15, so 60
    // leaves 45. From 09:00 to 10:20 is 80, and the result stays at -20 instead of being raised to
    // zero.
    struct Case { const char* name; const char* logged; Hms now; int16_t limit, expect; };
    const Case cases[] = {
        {"limit 60, logon 10:00, opened 10:20", "10:00", {10, 20, 0}, 60, 40},
        {"logon before midnight", "23:50", {0, 5, 0}, 60, 45},
        {"over the limit already", "09:00", {10, 20, 0}, 60, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(c.now.h, c.now.m, c.now.s);
        tw_PCB = tw_PCB12 = 1;
        tw_time_limit = c.limit;
        set_text(tw_time_logged.data(), c.logged);
        tw_pcb12_time_left();
        EXPECT_EQ(tw_min_left, c.expect);
        EXPECT_EQ(std::string(tw_system_time_HHMMSS.data()), rig::clock_hhmmss(pc.host.wall_clock()));
    }
}

// The caller keeps the minute in which nothing is left and is stopped at the next one; the
// standard image follows the minutes left on every check.
TEST(TimeCheck, EndsTheSessionAtTheMinuteAfterTheLast) {
    // The session opens at 10:00 with 5 minutes. At 10:05:59 the result is 0 and the caller stays;
    // at 10:06:00 it is -1 and the session ends. With a credit of 2 the result is -1 + 2 = 1, yet
    // the image word still holds -1, stored as 0xFFFF, because it leaves the credit out.
    struct Case { const char* name; int16_t credit; Hms now; int16_t result; bool ends;
                  uint16_t image109; };
    const Case cases[] = {
        {"5 left, at 10:04", 0, {10, 4, 30}, 1, false, 1},
        {"5 left, at 10:05 none left", 0, {10, 5, 59}, 0, false, 0},
        {"5 left, at 10:06 over", 0, {10, 6, 0}, -1, true, 0xFFFF},
        {"a credit of 2 carries on", 2, {10, 6, 0}, 1, false, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(10, 0, 0);
        tw_PCB = 1;
        tw_min_left = 5;
        rig::stamp_opening();
        tw_time_credit = c.credit;
        pc.clock_to(c.now.h, c.now.m, c.now.s);

        // This call has to come first: the logoff flag, the option and the image word checked
        // below are its effects.
        EXPECT_EQ(tw_check_time_left(), c.result);
        EXPECT_EQ(tw_DUMP_USER, c.ends ? 1 : 0);
        EXPECT_EQ(tw_option, c.ends ? kLogoffTimeExpired : kLogoffNormal);
        // The shift binds tighter than the OR, so byte 110 is the high half. The sum is a
        // nonnegative int, which is why -1 is expected as 0xFFFF.
        EXPECT_EQ(tw_pcbsys_image[109] | tw_pcbsys_image[110] << 8, c.image109);
    }
}

// The check reads the clock once a tick; stamping the opening within that tick starts the count
// again, so a check made before it does not leave its count of the old opening behind.
TEST(TimeCheck, AnOpeningStampedWithinATickCountsFromItself) {
    rig::Pc pc(10, 0, 0);
    tw_min_left = 5;
    set_text(tw_time_opened.data(), "08:00:00");  // two hours before the clock
    EXPECT_LT(tw_check_time_left(), 0);
    tw_reset_end();
    rig::stamp_opening();  // 10:00, the same tick
    EXPECT_EQ(tw_check_time_left(), 5);
}

TEST(TimeCheck, LeavesTheImageAloneOutsideTheStandardLayout) {
    // The value 0 stands for a text drop file and 1 for PCBoard 12, and the flags below follow
    // from it.
    for (int16_t pcb12 : {0, 1}) {
        rig::Pc pc(10, 0, 0);
        tw_PCB = pcb12;  // 0: a text drop file
        tw_PCB12 = pcb12;
        tw_text_dropfile = pcb12 ? 0 : 1;
        tw_min_left = 5;
        // The 3 minutes left would be stored as bytes 3 and 0. Neither equals 0x55, so a write to
        // either byte shows.
        tw_pcbsys_image.fill(0x55);
        rig::stamp_opening();
        pc.clock_to(10, 2, 0);
        EXPECT_EQ(tw_check_time_left(), 3);
        EXPECT_EQ(tw_pcbsys_image[109], 0x55);
        EXPECT_EQ(tw_pcbsys_image[110], 0x55);
    }
}

// Credit granted during a session is cut back to what the next fixed event allows and goes to
// the image word of the layout; without PCBOARD.SYS it is refused.
TEST(TimeCredit, GrantedCreditRespectsTheEventAndTheLayout) {
    // With 30 left and the event in 60, there is room for 30 more: a grant of 20 passes whole, a
    // grant of 60 becomes 30 with a warning. An offset of -1 matches neither word, so both must
    // stay 0.
    struct Case { const char* name; int16_t pcb, pcb12, event_active; int16_t grant;
                  int16_t expect_credit; bool warned; int16_t offset; };
    const Case cases[] = {
        {"standard, room before the event", 1, 0, 1, 20, 20, false, 78},
        {"standard, cut at the event", 1, 0, 1, 60, 30, true, 78},
        {"PCBoard 12 word", 1, 1, 0, 60, 60, false, 119},
        {"no PCBOARD.SYS", 0, 0, 1, 60, 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(1, 0, 0);
        tw_PCB = c.pcb;
        tw_PCB12 = c.pcb12;
        tw_text_dropfile = c.pcb ? 0 : 1;
        tw_event_active = c.event_active;
        set_text(tw_event_time.data(), "02:00");
        tw_min_left = 30;  // 30 left, the event in 60
        rig::stamp_opening();

        tw_adjust_time_allowed(c.grant);

        EXPECT_EQ(tw_time_credit, c.expect_credit);
        EXPECT_EQ(pc.screen_text().find("Warning, Time adjusted") != std::string::npos, c.warned);
        for (int16_t off : {78, 119}) {
            // Both words are read in every row, so credit written to the other layout's place
            // fails too.
            const int word = tw_pcbsys_image[off] | tw_pcbsys_image[off + 1] << 8;
            EXPECT_EQ(word, off == c.offset ? c.expect_credit : 0) << "offset " << off;
        }
    }
}

TEST(TimeWords, StoredLowByteFirstAndNeverOutsideTheImage) {
    rig::Pc pc(10, 0, 0);
    // -2 is 0xFFFE in 16 bits, which puts 0xFE first and 0xFF after it.
    tw_pcbsys_put_word(-2, 78);
    EXPECT_EQ(tw_pcbsys_image[78], 0xFE);
    EXPECT_EQ(tw_pcbsys_image[79], 0xFF);
    // 158 is the last offset accepted, its high byte landing at 159. Starting at 159 would need a
    // byte at 160, so that call must change nothing.
    tw_pcbsys_put_word(0x1234, 158);
    EXPECT_EQ(tw_pcbsys_image[158], 0x34);
    EXPECT_EQ(tw_pcbsys_image[159], 0x12);
    // A copy of the whole image also catches a word that was only half written.
    const auto before = tw_pcbsys_image;
    tw_pcbsys_put_word(0x1234, 159);
    tw_pcbsys_put_word(0x1234, -1);
    EXPECT_EQ(tw_pcbsys_image, before);
}

TEST(TimeWait, WaitsWholeSecondsOnTheMachineClock) {
    rig::Pc pc(10, 0, 0);
    const uint64_t start = pc.now_ns();
    tw_wait(2);
    EXPECT_GE(pc.now_ns() - start, 2 * rig::kNsPerSecond);
    // The wait may overrun by less than a tenth of a second, so the accepted span runs from 2.0 to
    // just under 2.1 seconds.
    EXPECT_LT(pc.now_ns() - start, 2 * rig::kNsPerSecond + rig::kNsPerSecond / 10);
}

}  // namespace
