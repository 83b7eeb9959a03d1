// The kit's interrupt hooks: the installing and removing of all five of a session's vectors
// (timer 08h, video BIOS 10h, DOS 21h, Ctrl-Break 23h and the host signals,
// pc::kHostSignalVector), the timer hook, the Ctrl-Break handler and the warning tone. The timer
// hook samples the carrier every 9 ticks, counts the keyboard inactivity, asks for a status
// refresh about once a minute and times the tone; it shares with the foreground only single 8-bit
// and 16-bit stores.
#include "doorkit/comm/hooks.h"

#include "doorkit/comm/serial.h"
#include "doorkit/comm/serial_driver.h"
#include "doorkit/shared/end.h"
#include "doorkit/shared/state.h"
#include "pc/log.h"
#include "pc/machine.h"
#include "pc/pc.h"

doorkit::HookState doorkit::hooks;

namespace {

constexpr uint16_t kSpeakerPort = 0x61;  // bit 0 gates PIT channel 2, bit 1 drives the speaker
constexpr uint16_t kPitControl = 0x43, kPitChannel2 = 0x42;
constexpr uint8_t kSpeakerBits = 0x03;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kDcd = 0x80;

constexpr int16_t kCdReload = 9;
constexpr int16_t kCdMissLimit = 9;      // the tenth miss ends the session
constexpr int16_t kTicksPerSecond = 18;  // a "second" ends when tw_ticks exceeds this
constexpr uint8_t kSecondsPerMinute = 59;
constexpr int16_t kBeepTicks = 4;

// The modem status byte of the driver in force (the UART's MSR, the FOSSIL driver's status AL).
uint8_t carrier_sample() { return doorkit::serial_driver().modem_status(); }

// Without a FOSSIL driver or an open UART the driver knows no port to read, so nothing is
// sampled.
bool carrier_samplable() { return tw_fossil_active != 0 || (tw_port_open & 1) != 0; }

void count_carrier_lost() {
    tw_end_session(doorkit::EndSource::hang_up, kLogoffCarrierLost);
}

// A new report of the caller's screen rows makes the page of them (a page length of 0, no
// pauses, stays the caller's choice).
void follow_caller_rows(uint16_t rows) {
    if (rows == 0 || rows == tw_caller_rows) return;
    tw_caller_rows = rows;
    if (tw_page_length != 0) tw_page_length = tw_page_of_screen(rows);
}

void chain(pc::Isr old, pc::Regs& r) {
    if (old != nullptr) old(r);
}

}  // namespace

void tw_timer_hook(pc::Regs& r) {
    bool was_enabled = pc::interrupts_enabled();
    pc::disable();
    if (tw_timer_hold != 1) {
        tw_timer_hold = 1;
        pc::enable();
        bool counting = tw_carrier_lost != 1;
        if (counting) {
            ++tw_ticks;
            const bool watching = tw_local == 0 && carrier_samplable();
            // A line without modem control lines whose caller the host knows to be gone (end of
            // file, a closed socket or terminal) has no line noise to wait out: the loss counts
            // at once. A modem line keeps its ten samples.
            const pc::LineFacts facts = watching ? tw_line_facts() : pc::LineFacts{};
            if (watching) follow_caller_rows(facts.rows);
            if (watching && facts.gone && !facts.modem_control) {
                pc::log("the caller hung up (noticed at once)");
                count_carrier_lost();
                counting = false;
            } else if (watching && --tw_cd_countdown <= 0) {
                tw_cd_countdown = kCdReload;
                if ((carrier_sample() & kDcd) == 0 && ++tw_cd_misses > kCdMissLimit) {
                    pc::log("carrier lost (ten missed samples)");
                    count_carrier_lost();
                    counting = false;
                }
            }
        }
        if (counting && tw_ticks > kTicksPerSecond) {
            tw_ticks = 0;
            if (++tw_status_seconds >= kSecondsPerMinute) {
                tw_status_seconds = 0;
                tw_status_due = 1;
            }
            if (++tw_idle_seconds >= kSecondsPerMinute) {
                tw_idle_seconds = 0;
                ++tw_idle_minutes;
                if (tw_idle_minutes >= tw_kybd_warn) {
                    if (tw_idle_minutes == tw_kybd_limit) {
                        tw_warning_beep();
                        tw_end_session(doorkit::EndSource::keyboard_timeout, kLogoffKeyboardTimeout);
                    } else {
                        tw_warning_beep();
                    }
                }
            }
        }
        if (tw_beep_on == 1 && --tw_beep_ticks <= 0) {
            tw_beep_ticks = kBeepTicks;
            tw_beep_on = 0;
            tw_speaker_off();
        }
        tw_timer_hold = 0;
    }
    if (was_enabled) {
        pc::enable();
    } else {
        pc::disable();
    }
    chain(tw_old_int08, r);
}

void tw_ctrl_break(pc::Regs&) { tw_end_session(doorkit::EndSource::ctrl_break, doorkit::kKeepReason); }

void tw_warning_beep() {
    if (tw_display == 1 && tw_silent != 1) {
        tw_beep_on = 1;
        uint8_t gate = pc::inp(kSpeakerPort);
        if ((gate & kSpeakerBits) == 0) {
            pc::outp(kSpeakerPort, static_cast<uint8_t>(gate | kSpeakerBits));
            pc::outp(kPitControl, 0xB6);  // channel 2, square wave, low byte then high byte
        }
        pc::outp(kPitChannel2, 0x90);  // divisor 400: about 2983 Hz
        pc::outp(kPitChannel2, 0x01);
    }
    if (tw_local == 0 && tw_tx_active != 1 && carrier_samplable()) {
        tw_wait_thre();
        tw_put_direct(kBell);
    }
}

void tw_speaker_off() {
    uint8_t gate = pc::inp(kSpeakerPort);
    pc::outp(kSpeakerPort, static_cast<uint8_t>(gate & ~kSpeakerBits));
}

void tw_install_hooks() {
    if (tw_hooks_installed != 0) return;
    tw_old_int08 = pc::get_vector(0x08);
    pc::set_vector(0x08, tw_timer_hook);
    tw_old_int10 = pc::get_vector(0x10);
    pc::set_vector(0x10, tw_video_hook);
    tw_old_int21 = pc::get_vector(0x21);
    pc::set_vector(0x21, tw_dos_hook);
    tw_old_int23 = pc::get_vector(0x23);
    pc::set_vector(0x23, tw_ctrl_break);
    tw_old_int60 = pc::get_vector(pc::kHostSignalVector);
    pc::set_vector(pc::kHostSignalVector, tw_signal_hook);
    tw_hooks_installed = 1;
}

void tw_remove_hooks() {
    if (tw_hooks_installed == 0) return;
    bool was_enabled = pc::interrupts_enabled();
    pc::disable();
    pc::set_vector(0x08, tw_old_int08);
    if (was_enabled) pc::enable();
    pc::set_vector(0x10, tw_old_int10);
    pc::set_vector(0x21, tw_old_int21);
    pc::set_vector(0x23, tw_old_int23);
    pc::set_vector(pc::kHostSignalVector, tw_old_int60);
    tw_hooks_installed = 0;
}
