// Fault points inside the PC layer, for seeded test runs: a DOS read of a file handed back short,
// a DOS write to a file that fails, a FOSSIL driver whose sending stalls. Every knob is 0 and so
// off by default; the Linux host never sets any, and with none installed each site costs one
// test of a null pointer. A test installs a FaultPoints (the simulator does it from its
// options); each decision is one of the named predicates below, drawn from the struct's own
// generator, so the same seed gives the same faults.
#pragma once
#include <cstdint>
#include <random>

namespace pc {

struct FaultPoints {
    uint64_t seed = 1;
    // Of the DOS reads of a file that ask for more than one byte, per mille handed back short
    // (at least one byte, fewer than asked; the file position moves by what was handed back);
    // the first short_reads_spared reads of files never are.
    uint32_t short_read_per_mille = 0;
    uint32_t short_reads_spared = 0;
    // Of the DOS writes to a file, per mille that fail: nothing is written, access denied.
    uint32_t failed_write_per_mille = 0;
    // Of the FOSSIL driver's send requests, per mille that stall the driver's output: for
    // fossil_stall_ms of virtual time it moves no byte to the line, so its buffer fills; at
    // most fossil_stalls times in a run.
    uint32_t fossil_stall_per_mille = 0;
    uint32_t fossil_stall_ms = 0;
    uint32_t fossil_stalls = 1;

    bool any() const { return short_read_per_mille || failed_write_per_mille || fossil_stall_per_mille; }

    std::mt19937_64 random{seed};
};

namespace faults {

// The installed fault points, or null (the default: no faults).
inline FaultPoints* installed = nullptr;
inline void install(FaultPoints* f) {
    if (f) f->random.seed(f->seed);
    installed = f;
}

inline bool draw(uint32_t per_mille) {
    return per_mille != 0 && installed->random() % 1000 < per_mille;
}

// A read of `asked` bytes is cut short; `keep` is what it hands back (1 .. asked - 1).
inline bool short_read(uint16_t asked, uint16_t& keep) {
    if (installed == nullptr || asked < 2) return false;
    if (installed->short_reads_spared != 0) {
        --installed->short_reads_spared;
        return false;
    }
    if (!draw(installed->short_read_per_mille)) return false;
    keep = static_cast<uint16_t>(1 + installed->random() % (asked - 1u));
    return true;
}

// A write to a file fails.
inline bool write_fails() { return installed != nullptr && draw(installed->failed_write_per_mille); }

// A FOSSIL send stalls the driver's output; `ms` is for how long.
inline bool fossil_send_stalls(uint32_t& ms) {
    if (installed == nullptr || installed->fossil_stall_ms == 0 || installed->fossil_stalls == 0 ||
        !draw(installed->fossil_stall_per_mille))
        return false;
    --installed->fossil_stalls;
    ms = installed->fossil_stall_ms;
    return true;
}

}  // namespace faults
}  // namespace pc
