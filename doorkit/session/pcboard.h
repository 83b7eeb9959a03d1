// PCBOARD.SYS and the BBS users file: the binary drop file in its two layouts, kept open with
// exclusive access from opening to closing, and the caller's users-file record.
#pragma once
#include <array>
#include <cstdint>

// Positions of the tw_user fields the kit addresses by name.
namespace tw_user_pos {
constexpr int kName = 0, kCity = 26, kPassword = 51, kDataPhone = 64, kHomePhone = 78;
constexpr int kDateLastOn = 92, kTimeLastOn = 99, kExpert = 105, kProtocol = 107;
constexpr int kSecurity = 117, kTimesOn = 118, kPageLength = 120, kComment1 = 133;
constexpr int kComment2 = 164, kExpiration = 197, kLastConf = 205;
}  // namespace tw_user_pos

namespace doorkit {
// The readers' state; the member initialisers are its state before a session.
struct PcboardState {
    int16_t pcbsys_handle = -1;  // DOS handle of the open PCBOARD.SYS, -1 when none
    int16_t users_handle = -1;   // DOS handle of the open users file, -1 when none
    int16_t user_changed{};
    // The paths the files were opened by, for the report of a failed write-back.
    std::array<char, 128> pcbsys_path{};
    std::array<char, 128> users_path{};
};
extern PcboardState pcboard;
}  // namespace doorkit

inline int16_t& tw_pcbsys_handle = doorkit::pcboard.pcbsys_handle;
inline int16_t& tw_users_handle = doorkit::pcboard.users_handle;
inline int16_t& tw_user_changed = doorkit::pcboard.user_changed;

// Opening codes of the readers (the door's error table).
constexpr int16_t kOpenSystemFile = 1, kReadSystemFile = 2;
constexpr int16_t kOpenUsersFile = 4, kInvalidUserRecord = 5, kReadUserRecord = 6;

// The shortest PCBOARD.SYS record read; its later fields would otherwise be read from nowhere.
constexpr uint16_t kPcbsysMinRecord = 128;

int16_t tw_read_pcboard_sys(const char* path, uint16_t count);
int16_t tw_read_user_record(const char* path, uint16_t count, uint8_t* dest);
int16_t tw_update_user(const uint8_t* field);
int32_t tw_mbf_to_int(const uint8_t* mbf4);

// The readers without their files: tw_parse_pcboard_sys stores the fields of the first count
// bytes already in tw_pcbsys_image (the rest of the image is cleared) and returns 0 or 2;
// tw_unpack_user_record unpacks the first count bytes of tw_user_raw into dest.
int16_t tw_parse_pcboard_sys(uint16_t count);
void tw_unpack_user_record(uint16_t count, uint8_t* dest);

// The write-back at closing: the 160-byte image over the file from offset 0 in one write, and
// (when write_record is true) the raw users-file record at its place; each file is then closed.
// A write that fails is reported on the sysop's screen and in the door log; false then.
bool tw_write_pcboard_sys();
bool tw_write_user_record(bool write_record);
