// The serial port driver: the UART run interrupt-driven with a 128-byte receive ring and a
// 2048-byte transmit ring (or a FOSSIL driver through int 14h), carrier, CTS, Ctrl-S and Ctrl-K.
#pragma once
#include <array>
#include <cstdint>

#include "pc/line.h"
#include "pc/regs.h"

// Configuration.
extern uint16_t tw_io_base;
extern uint8_t tw_irq_vector, tw_irq_mask;
extern int16_t tw_port_open, tw_fossil_active;
extern uint16_t tw_fossil_init;  // 1C00h or 0400h: the initialise request that answered
extern uint16_t tw_fifo_burst;   // 15 with a 16550A FIFO, else 1
extern uint8_t tw_saved_lcr, tw_saved_mcr, tw_saved_imr;
extern int16_t tw_hooks_installed;

// Rings.
constexpr uint16_t kRqSize = 128, kRqMask = 0x7F;
constexpr uint16_t kTqSize = 2048, kTqMask = 0x7FF;
extern std::array<uint8_t, kRqSize> tw_rqueue;
extern uint16_t tw_rq_in, tw_rq_out, tw_rq_count;
extern std::array<uint8_t, kTqSize> tw_tqueue;
extern uint16_t tw_tq_in, tw_tq_out, tw_tq_count;
extern int16_t tw_tx_active;
extern uint16_t tw_tx_overflows;
extern uint8_t tw_ier_shadow;

// Line and flow state.
extern uint8_t tw_rx_held, tw_xoff_held, tw_xoff_release;
extern int16_t tw_tx_stalled, tw_dsr_state, tw_dcd_state, tw_dtr_state;
extern int16_t tw_carrier_watch, tw_carrier_lost, tw_ctrlk_enabled, tw_ctrlk_hit;
extern int16_t tw_kbd_timed_out;
extern uint16_t tw_drain_steps;

// Public operations.
int16_t tw_raise_dtr();
int16_t tw_lower_dtr();
uint16_t tw_check_cd();
uint16_t tw_r_count();
uint16_t tw_tqueue_len();
void tw_flush_RQUEUE();
void tw_flush_TQUEUE();
void tw_transmit_modem(const char* s);

// For the rest of the kit.
void tw_port_setup(int16_t port);
void tw_comm_open(int16_t port);
void tw_comm_close();
void tw_send_string(const char* s);
void tw_send_char(uint8_t c);
uint8_t tw_rq_get();
uint16_t tw_modem_status();
void tw_uart_init();
void tw_fifo_detect();
void tw_put_direct(uint8_t c);
void tw_wait_thre();
void tw_tx_drain();
void tw_tx_kick();
void tw_tq_put(uint8_t c);
bool tw_ctrlk_abort();
void tw_serial_isr(pc::Regs& r);
// What the host knows about the session's line (modem control lines, a caller certainly gone,
// the caller's screen rows).
pc::LineFacts tw_line_facts();
