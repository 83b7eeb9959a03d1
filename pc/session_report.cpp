// Hands the kit's session report to the current machine's host.
#include "pc/session_report.h"

#include "pc/machine.h"

namespace pc {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

void report_session(std::string_view node, int com_port, std::string_view caller) {
    if (Machine* m = current_machine()) m->host().session_opened(trimmed(node), com_port, trimmed(caller));
}

void report_minutes_left(int minutes) {
    if (Machine* m = current_machine()) m->host().minutes_left(minutes);
}

void report_dropfile_line(int com_port, int comm_type, int32_t handle, std::string_view board) {
    if (Machine* m = current_machine()) m->host().dropfile_line(com_port - 1, comm_type, handle, trimmed(board));
}

}  // namespace pc
