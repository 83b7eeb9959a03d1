// Keyboard and line input: the key poll that merges the sysop's keyboard and the caller's
// receive queue, function keys from either side, the line editor, words typed ahead, default
// prompts, the waits for Enter, the Ctrl-K abort and the keyboard inactivity time-out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "doorkit/shared/state.h"  // tw_status_due

namespace doorkit {

// The key poll's and line input's state; the member initialisers are its state before a
// session.
struct InputState {
    std::array<char, 128> cmdline{};
    std::array<char, 128> par{};
    uint16_t scan_code{};
    int16_t key_source{};  // 0 nothing, 1 local keyboard, 2 caller
    uint8_t DOTS{};
    int16_t nextpar_active{}, fkey_pending{}, remote_prefix{};
    // The caller's last byte was a CR: a NUL right after it is the end of the line (a telnet
    // client's CR NUL that a board's relay passed on), not the function-key prefix.
    bool caller_cr{};
    uint16_t local_key{};
    // Where the next tw_get_nextpar looks, and whether the line's text has run out.
    size_t nextpar_pos{};
    bool nextpar_end{};
};
extern InputState input;

}  // namespace doorkit

inline std::array<char, 128>& tw_cmdline = doorkit::input.cmdline;
inline std::array<char, 128>& tw_par = doorkit::input.par;
inline uint16_t& tw_scan_code = doorkit::input.scan_code;
inline int16_t& tw_key_source = doorkit::input.key_source;
// 0: line input echoes each key as typed; otherwise the character echoed in place of each key
// (password entry). Set by the door (door/menu.cpp, door/quin.cpp).
inline uint8_t& tw_DOTS = doorkit::input.DOTS;
inline int16_t& tw_nextpar_active = doorkit::input.nextpar_active;
inline int16_t& tw_fkey_pending = doorkit::input.fkey_pending;
inline int16_t& tw_remote_prefix = doorkit::input.remote_prefix;
inline uint16_t& tw_local_key = doorkit::input.local_key;

uint16_t tw_inkey();
uint16_t tw_getkey();
uint16_t tw_sio_getbyte();
int16_t tw_keystat();
int16_t tw_check_keypress(uint16_t key);
int16_t tw_check_CR();
uint16_t tw_wait_keypress();
void tw_purge_buffer(char* buf, int16_t count);
void tw_input(char* buf, int16_t maximum);
void tw_get_cmdline();
void tw_get_cmdline_raw(int16_t count);
uint8_t tw_get_nextpar();
void tw_get_answer();
void tw_force_enter();
void tw_prompt_def(const char* question, const char* hint);
void tw_get_def(const char* question, const char* hint);
void tw_get_defn(const char* question, const char* hint);
void tw_get_defen(const char* question);
void tw_get_defyn(const char* question, int16_t yes);
int16_t tw_check_CTRL_K();
// Let the caller's Ctrl-K (0Bh) abort output, or not (tw_ctrlk_enabled).
void tw_CtrlK_ON();
void tw_CtrlK_OFF();
void tw_set_kybd_time(int16_t warn, int16_t limit);
void tw_reset_idle();
