// The machine: the devices of the PC (UARTs, 8259, PIT and speaker, video page, keyboard
// buffer, FOSSIL), the vector table with the BIOS and DOS at the bottom of each chain, the
// interrupt flag, and the host it runs on. One machine is current at a time (pc::machine());
// a test builds a fresh one on a simulated host.
//
// Safe points: every call of pc.h runs service() first while interrupts are enabled. service()
// delivers timer ticks that fell due (each one, in order, never doubled), moves bytes between the
// UARTs and their lines, raises device interrupts through the 8259 and runs the handlers at
// their vectors. When the foreground keeps polling and nothing changes, the machine idles on
// the host (poll() on the real host, a jump of virtual time in the simulator) until the next
// event or the next tick.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/host.h"
#include "pc/key_queue.h"
#include "pc/regs.h"
#include "pc/video_page.h"

namespace pc {

enum class UartModel : uint8_t { i8250, i16450, i16550A };

struct MachineConfig {
    std::array<UartModel, 4> uart_model{UartModel::i16550A, UartModel::i16550A,
                                        UartModel::i16550A, UartModel::i16550A};
    std::array<bool, 4> fossil{};  // a FOSSIL driver (int 14h) serves COM n
    std::array<uint16_t, 4> uart_base{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    std::array<uint8_t, 4> uart_irq{4, 3, 4, 3};
    std::size_t tone_history = 64;  // tones kept for tests (tones()); the Linux door keeps 0
    uint8_t debug = 0;  // debug.h's bits; the machine adds those of DOORKIT_DEBUG
};

// Host signals reach the program as a software interrupt at this (user) vector with AX = the
// signal number, at the next safe point. The machine's default handler ends the program with
// exit status 128 + signal, as an unhandled signal would; the door kit installs its own.
constexpr uint8_t kHostSignalVector = 0x60;
// Once the program's closing has begun (its exit handler runs), the default handler only
// records a signal: an exit from inside the exit handler would cut the closing short and lose
// its exit status. The door kit says so when its closing begins; off again for a new session.
void set_signals_recorded_only(bool on);
// Signals the default handler recorded instead of acting on them.
int signals_recorded();

// A tone of the PC speaker (PIT channel 2 gated through port 61h).
struct Tone {
    uint64_t start_ns = 0;
    uint32_t freq_hz = 0;
    uint64_t length_ns = 0;  // 0 while it still sounds
};

class Uart;
class Pic;

class Machine {
public:
    explicit Machine(Host& host, MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Host& host();
    const MachineConfig& config() const;

    VideoPage& video();
    KeyQueue& keyboard();
    const std::vector<Tone>& tones() const;  // the last config().tone_history tones
    uint64_t tone_count() const;             // every tone since the start

    // The safe point: see above.
    void service();
    // Monotonic time of the host, in ns since the machine was built.
    uint64_t now_ns();

    // Device access for tests and for the harness.
    Uart& uart(int com_index);
    Pic& pic();
    uint32_t bios_ticks() const;
    // Timer interrupts delivered since the machine was built.
    uint64_t ticks_delivered() const;

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// The current machine; pc.h calls go to it. Set by whoever builds one (the program's main, the
// simulator harness, a test).
Machine& machine();
void set_machine(Machine* m);
// The current machine or null.
Machine* current_machine();
// Test access to COM n (1..4) of the current machine.
Uart& uart(int com);

}  // namespace pc
