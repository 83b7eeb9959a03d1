// Where the time accounting and the closing keep the caller's minutes in the PCBOARD.SYS image:
// minutes left (standard layout only) and the time credit (its offset depends on the layout).
// Shared by timekeep.cpp and close.cpp only.
#pragma once
#include <cstdint>

#include "doorkit/session/session.h"

namespace pcbsys_words {

constexpr int16_t kMinutesLeft = 109;   // standard layout
constexpr int16_t kCreditStd = 78;      // standard layout
constexpr int16_t kCreditPcb12 = 119;   // PCBoard 12 layout

// A PCBOARD.SYS session in the standard layout: the only one whose image has a minutes-left word.
inline bool standard_layout() { return tw_PCB == 1 && tw_PCB12 == 0 && tw_text_dropfile == 0; }

inline int16_t credit_offset() { return tw_PCB12 == 1 ? kCreditPcb12 : kCreditStd; }

}  // namespace pcbsys_words
