// The services the door kit calls: the PC it believes it runs on. Every call goes to the current
// machine (pc::machine(), see machine.h) and is a safe point: timer ticks that fell due and
// device interrupts that are pending are delivered first, while the interrupt flag is set.
//
// Software interrupts go through the vector table (int86), so a handler the kit installed at 10h
// or 21h sees every call, the kit's own included, and chains to the one it replaced; at the bottom
// of each chain sit the machine's BIOS and DOS. The wrappers in `bios` and `dos` are one int86
// each, with the registers documented by the service they name.
#pragma once
#include <cstdint>
#include <string>

#include "pc/program.h"
#include "pc/regs.h"

namespace pc {

// Interrupt flag (cli / sti). enable() is a safe point.
void disable();
void enable();
bool interrupts_enabled();

// I/O ports. A port without a device reads FFh; writes to it are ignored.
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

// Software interrupt n with the given registers.
void int86(uint8_t n, Regs& r);

// The vector table, as DOS functions 35h and 25h give it.
Isr get_vector(uint8_t n);
void set_vector(uint8_t n, Isr handler);

namespace bios {
// int 10h, video page 0. Rows and columns are 0-based here, as the BIOS counts.
void set_cursor(uint8_t row, uint8_t col);                        // function 02h
void get_cursor(uint8_t& row, uint8_t& col);                      // function 03h
void scroll_up(uint8_t lines, uint8_t fill_attr, uint8_t top, uint8_t left, uint8_t bottom,
               uint8_t right);                                    // function 06h (0 lines: clear)
void write_char_attr(uint8_t ch, uint8_t attr, uint16_t count);   // function 09h, cursor stays
void teletype(uint8_t ch);                                        // function 0Eh: CR, LF, BS, BEL act
// int 16h. Key words: scan code in the high byte, character code in the low byte.
bool key_waiting(uint16_t& key_word);  // function 01h: true and the key (left in the queue)
uint16_t read_key();                   // function 00h: waits for a key and takes it
// The BIOS time-of-day counter (ticks since midnight, 0040:006Ch), counted by the default 08h.
uint32_t tick_count();
// Waits the given milliseconds on the machine's clock (as int 15h function 86h), delivering
// interrupts meanwhile.
void wait_ms(uint32_t ms);
}  // namespace bios

namespace dos {
// DOS error codes returned (negated) by the file services.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kSharingViolation = 32;

// Open modes (function 3Dh, AL): access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t kRead = 0x00, kWrite = 0x01, kReadWrite = 0x02;
constexpr uint8_t kDenyAll = 0x10, kDenyWrite = 0x20, kDenyRead = 0x30, kDenyNone = 0x40;

// Seek origins (function 42h, AL).
constexpr uint8_t kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;

void put_char(uint8_t ch);                                // 02h: through the console ANSI driver
int write(int handle, const void* buf, uint16_t count);   // 40h: bytes written or -error
int read(int handle, void* buf, uint16_t count);          // 3Fh: bytes read (0 at end) or -error
int open(const char* name, uint8_t mode);                 // 3Dh: handle or -error
int create(const char* name);                             // 3Ch: handle (read/write) or -error
int32_t seek(int handle, int32_t offset, uint8_t origin); // 42h: new position or -error
int close(int handle);                                    // 3Eh: 0 or -error

struct Date { uint16_t year; uint8_t month, day, weekday; };   // 2Ah
struct Time { uint8_t hour, minute, second, hundredths; };     // 2Ch
Date get_date();
Time get_time();

// The environment the door was started with (the host's), as DOS programs see it.
const char* getenv(const char* name);

// The parameter block of function 4Bh (in `ptr`).
struct ExecRequest {
    const char* program;
    const char* tail;
    ProgramRun how{};  // where the program's standard input and output go (program.h)
};

// 4Bh then 4Dh: runs the program named exactly (no search) with the command tail (the text after
// the name, without the leading blank) and waits. Returns the DOS return code (termination type
// in the high byte, exit code in the low byte) or -1 when it cannot be started. `how` says where
// it runs (program.h): on a COM port the machine first sends what that UART still holds.
// Every run is logged with its command line and result.
int exec(const char* program, const char* tail, const ProgramRun& how = {});
// The C library's spawnlp: a name with a directory part is looked for only there, otherwise in the
// current directory and then along PATH; without an extension ".COM" and ".EXE" are tried after
// the bare name; a name with wildcards is not run. Result as exec.
int spawn(const char* name, const char* tail, const ProgramRun& how = {});

// The host file a DOS name stands for: drive letters through the configured drive map,
// backslashes as separators, each component matched without regard to case where no exact match
// exists. Plain Linux paths are taken as they are. Empty when a drive is unmapped.
std::string host_path(const char* dos_name);
// The host's reason the last open or create failed, for the log ("Permission denied", "not a
// regular file").
const char* open_error_text();
}  // namespace dos

}  // namespace pc
