// The setup program's dialogue: loading, the title screen, the main menu `nexus`, the editors of
// the system settings (edit_*), the partition editor `edit_part` with its field editors (chg_*),
// clearing a partition (`del_part`) and the final save. Everything talks through the console
// `con`; run() is the whole program as main runs it.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "config/program_words.h"
#include "setup/console.h"

namespace qntsetup {

inline constexpr const char* version = config::kVersion;
inline constexpr const char* version_date = "09/19/1992";
inline constexpr int last_partition = config::partition_count - 1;

// The program's one copy of each record.
extern config::TOTAL gen;
extern config::M3 pt;
// The console the dialogue talks through; set by run().
extern Console* con;

// The whole program: load, title screen, main menu, save question. Returns the exit status:
// 0 after a save or a no, 1 when saving failed or the input ended.
int run(Console& console);

void loadcfg();
void savecfg();  // throws ProgramExit{1} after its warning when a file cannot be written
void flashbegin();
void nexus();

void edit_welname();
void edit_menname();
void edit_cmdpmpt();
void edit_protmenu();
void edit_excessive_cr();

void edit_part();
void del_part();

void chg_task(int n);
void chg_title(int n);
void chg_egress(int n);
void chg_tname(int n);
void chg_fname(int n);
void chg_pwchk(int n);
void chg_exittalk(int n);
void chg_seclvl(int n);  // the notice "not available"
void chg_key(int n);     // likewise

// Console conventions shared by every editor.
void key_pause();
void guide_line(int limit);
std::optional<long> scanned_number();  // nullopt: the line did not begin with a number
long converted_number();                // atol on one line
std::optional<long> leading_number(const std::string& line);

}  // namespace qntsetup
