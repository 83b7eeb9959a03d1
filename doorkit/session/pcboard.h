// PCBOARD.SYS and the BBS users file: the binary drop file in its two layouts, kept open with
// exclusive access from opening to closing, and the caller's users-file record.
#pragma once
#include <cstdint>

// Positions of the tw_user fields the kit addresses by name.
namespace tw_user_pos {
constexpr int kName = 0, kCity = 26, kPassword = 51, kDataPhone = 64, kHomePhone = 78;
constexpr int kDateLastOn = 92, kTimeLastOn = 99, kExpert = 105, kProtocol = 107;
constexpr int kSecurity = 117, kTimesOn = 118, kPageLength = 120, kComment1 = 133;
constexpr int kComment2 = 164, kExpiration = 197, kLastConf = 205;
}  // namespace tw_user_pos

extern int16_t tw_pcbsys_handle;   // DOS handle of the open PCBOARD.SYS, -1 when none
extern int16_t tw_users_handle;    // DOS handle of the open users file, -1 when none
extern int16_t tw_user_changed;

int16_t tw_read_pcboard_sys(const char* path, uint16_t count);
int16_t tw_read_user_record(const char* path, uint16_t count, uint8_t* dest);
int16_t tw_update_user(const uint8_t* field);
int32_t tw_mbf_to_int(const uint8_t* mbf4);
