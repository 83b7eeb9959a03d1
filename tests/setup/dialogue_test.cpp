// The setup program's dialogue, driven by scripted keys and lines: the whole run from an empty
// directory, the save question, key pauses, every editor's limits and number readings, the
// partition listing and field menu, clearing, and files written back as they were read.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "script_console.h"
#include "setup/setup.h"

namespace {

using qntsetup_test::InTempDir;
using qntsetup_test::ScriptConsole;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector rather than an error, so comparing a missing
// file with an expected record fails on the contents.
Bytes file_bytes(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Replaces whatever the file held. The tests use it to plant records of an exact size, or of a
// deliberately wrong one.
void write_file(const char* path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Copies the record's memory as it lies, padding included. Comparing the result with a file's
// bytes therefore also checks that the file is the record's plain memory image, with no header and
// no conversion.
template <typename T>
Bytes image(const T& rec) {
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    return Bytes(p, p + sizeof rec);
}

bool exists(const char* path) { return std::filesystem::exists(path); }

// The search resumes one character after each hit, not after the whole match, so overlapping
// occurrences count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The text ends at the prompt without a line end, because the chosen key is echoed right behind
// it. The closing "(>" occurs once per menu, so counting it counts how often the menu was drawn.
const std::string menu =
    "{cls}Orvel-Quintara Setup -\n"
    "---------------------\n"
    "[A] Edit partition.\n"
    "[B] Delete partition.\n"
    "[C] Edit welcome file name.\n"
    "[D] Edit main menu file name.\n"
    "[E] Edit command prompt.\n"
    "[F] Edit protocol menu file name.\n"
    "[H] Set excessive C/R limit.\n"
    "[Q]UIT Orvel-Quintara Setup Program\n"
    "\n(>";

// The key that ends a pause is not echoed: in the expected outputs the next text follows this one
// directly.
const std::string pause = "\n\nHit <ENTER> to continue.";

// The leading space takes the column that the ">" prompt takes on the next line, so the typed text
// lies exactly under the ruler. The ruler is n columns wide, corners included: guide(8) has six
// dashes between its corners. n must be at least 2, or the cast would turn a negative count into a
// huge one.
std::string guide(int n) { return " \xDA" + std::string(static_cast<std::size_t>(n - 2), '\xC4') + "\xBF\n"; }

// Runs the program on `keys` in the current directory; returns the exit status.
int run(ScriptConsole& con) { return qntsetup::run(con); }

// A console for calling one editor on its own.
struct Editor {
    // The editors talk to the global qntsetup::con, which this points at the member console. The
    // newest Editor receives the output, and it must still be alive when an editor function is
    // called, since nothing resets the pointer afterwards.
    explicit Editor(std::string input) : con(std::move(input)) { qntsetup::con = &con; }
    ScriptConsole con;
};

// The two returns end the two opening pauses, Q leaves the menu and Y confirms the save. The
// comparison covers the complete output, so an extra or missing line anywhere in the run shows up.
// The row of 40 dots is as long as the table has partitions.
TEST(SetupRun, EnterEnterQYInEmptyDirectoryWritesTheDefaultFiles) {
    InTempDir tmp;
    ScriptConsole con("\r\rQY");
    EXPECT_EQ(run(con), 0);
    EXPECT_TRUE(con.input_used_up());
    EXPECT_EQ(con.out,
              "\nNo user database found!\nMaking new user database\n"
              "\nNo partition database found!\nMaking new partition database\n" +
                  std::string(40, '.') + pause +
                  "{cls}ORVEL-QUINTARA Grade K Setup Program 3.04 (09/19/1992)\n" + pause + menu +
                  "Q{cls}Save configuration? [Y/N]:Y");
    EXPECT_EQ(file_bytes("QUINUSER.DAT"), image(config::default_total()));
    EXPECT_EQ(file_bytes("QUINPART.DAT"), image(config::default_table()));
}

TEST(SetupRun, SaveQuestionRepeatsOnOneLineAndNWritesNothing) {
    InTempDir tmp;
    // After the two pauses and q, the x is echoed and the question comes again on the same line.
    // The return also repeats it but leaves no visible character, which is why two questions stand
    // side by side in the expected text.
    ScriptConsole no("\r\rqx\rn");
    EXPECT_EQ(run(no), 0);
    EXPECT_NE(no.out.find("{cls}Save configuration? [Y/N]:xSave configuration? [Y/N]:"
                          "Save configuration? [Y/N]:n"),
              std::string::npos);
    EXPECT_FALSE(exists("QUINUSER.DAT"));
    EXPECT_FALSE(exists("QUINPART.DAT"));

    // The refused save left the directory empty, so this second run starts from new databases
    // again. The capital X is no answer either, and the lower-case y is accepted.
    ScriptConsole yes("\r\rqXy");
    EXPECT_EQ(run(yes), 0);
    EXPECT_TRUE(yes.out.ends_with("{cls}Save configuration? [Y/N]:XSave configuration? [Y/N]:y"));
    EXPECT_TRUE(exists("QUINUSER.DAT"));
    EXPECT_TRUE(exists("QUINPART.DAT"));
}

TEST(SetupRun, EndOfInputEndsWithStatusOneAndWritesNothing) {
    // The input runs out at different depths: before the first pause ends, at the second pause,
    // inside the welcome name dialogue and at the save question. Both databases are made in memory
    // at the start, so the absent files show that only a confirmed save writes them.
    for (const char* keys : {"", "\r", "\r\rc", "\r\rcAB", "\r\rq"}) {
        InTempDir tmp;
        ScriptConsole con(keys);
        EXPECT_EQ(run(con), 1) << keys;
        EXPECT_FALSE(exists("QUINUSER.DAT")) << keys;
        EXPECT_FALSE(exists("QUINPART.DAT")) << keys;
    }
}

// The pause keys are letters that are menu choices: none of them may start an editor.
TEST(SetupRun, KeyEndingAPauseIsNotTakenAsAChoice) {
    InTempDir tmp;
    // c and d end the two opening pauses, b with 5 clears a partition, q ends the pause after it,
    // the second q leaves the menu and n declines the save. Were a pause key passed on to the
    // menu, c or d would open an editor and print its current value.
    ScriptConsole con("cdb5\nqqn");
    EXPECT_EQ(run(con), 0);
    EXPECT_EQ(count(con.out, "Current welcome file name"), 0u);
    EXPECT_EQ(count(con.out, "Current menu file name"), 0u);
    // Menu once, the clearing, its pause ended by q, then the menu again and q to leave.
    EXPECT_NE(con.out.find(menu + "b\n\nClear which partition? [0-39] :5\n\n\nWiping out partition "
                                  "#5...\n" + pause + menu + "q{cls}"),
              std::string::npos);
    EXPECT_EQ(count(con.out, "(>"), 2u);
}

TEST(SetupRun, ExistingFilesAreLoadedQuietlyAndWrittenBackByteForByte) {
    InTempDir tmp;
    Bytes user(112), part(9840);
    // The multipliers are odd, so the byte values do not repeat within 256 positions. A field that
    // was shifted, swapped or normalised on the way through load and save would change the result.
    for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<unsigned char>(i * 7 + 1);
    for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<unsigned char>(i * 13 + 5);
    write_file("QUINUSER.DAT", user);
    write_file("QUINPART.DAT", part);
    ScriptConsole con("\r\rqy");
    EXPECT_EQ(run(con), 0);
    // Starting with the pause text proves that neither "Making new" message was printed before it.
    EXPECT_TRUE(con.out.starts_with(pause + "{cls}ORVEL"));
    EXPECT_EQ(file_bytes("QUINUSER.DAT"), user);
    EXPECT_EQ(file_bytes("QUINPART.DAT"), part);
}

TEST(SetupRun, EditChangesOnlyTheEditedBytes) {
    InTempDir tmp;
    Bytes user(112, 0xEE);  // qntpath, reserved bytes and the rest of each field: all 0xEE
    write_file("QUINUSER.DAT", user);
    write_file("QUINPART.DAT", image(config::default_table()));
    ScriptConsole con("\r\rcAB\nqy");
    EXPECT_EQ(run(con), 0);
    Bytes want = user;
    // The welcome name starts at byte 56 of the user record. "AB" and its NUL take bytes 56 to 58,
    // and from byte 59 on the old 0xEE must remain: storing a text does not pad the rest of its
    // field.
    want[56] = 'A';
    want[57] = 'B';
    want[58] = 0;
    EXPECT_EQ(file_bytes("QUINUSER.DAT"), want);
}

// A file that is there but is no record (damaged, or not a regular file) is reported with its
// reason and ends the program before anything could replace it: the sysop's configuration is
// never taken for a missing one. A FIFO is not waited on.
TEST(SetupRun, DamagedOrSpecialFilesAreReportedAndNeverWrittenOver) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message;
    };
    const Bytes user(112, 0x11), part(9840, 0x22);
    // Each case pairs one bad entry with one good file, so the message must name the right
    // database. The wrong sizes lie on both sides of the rule: 50 bytes is too short, and 9841 is
    // a single byte too long.
    const std::vector<Case> cases = {
        {"short user file", [&] { write_file("QUINUSER.DAT", Bytes(50, 'x')); write_file("QUINPART.DAT", part); },
         "\nCannot read user database QUINUSER.DAT: 50 bytes, not 112\nNothing was changed.\n"},
        {"long partition file", [&] { write_file("QUINUSER.DAT", user); write_file("QUINPART.DAT", Bytes(9841, 1)); },
         "\nCannot read partition database QUINPART.DAT: 9841 bytes, not 9840\nNothing was changed.\n"},
        {"directory", [&] { ::mkdir("QUINUSER.DAT", 0755); write_file("QUINPART.DAT", part); },
         "\nCannot read user database QUINUSER.DAT: not a regular file\nNothing was changed.\n"},
        {"fifo", [&] { write_file("QUINUSER.DAT", user); ::mkfifo("QUINPART.DAT", 0644); },
         "\nCannot read partition database QUINPART.DAT: not a regular file\nNothing was changed.\n"},
        {"device", [&] { ::symlink("/dev/zero", "QUINUSER.DAT"); write_file("QUINPART.DAT", part); },
         "\nCannot read user database QUINUSER.DAT: not a regular file\nNothing was changed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir tmp;
        c.make();
        // Only regular files are remembered. The check follows symbolic links, so the link to
        // /dev/zero is left out as well; reading it would never end, and opening the FIFO would
        // wait for a writer.
        std::vector<std::pair<std::string, Bytes>> before;
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (e.is_regular_file()) before.emplace_back(e.path().filename().string(), file_bytes(e.path().c_str()));
        // These keys would carry a run all the way to a confirmed save, so a program that went on
        // after the error would overwrite the files and be caught below.
        ScriptConsole con("\r\rqy");
        EXPECT_EQ(run(con), 1);
        EXPECT_NE(con.out.find(c.message), std::string::npos) << con.out;
        EXPECT_EQ(con.out.find("Making new"), std::string::npos);
        // This counts entries of every kind, unlike the list above, so it also notices a special
        // file that was removed or a temporary file left behind.
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 2u);
        for (const auto& [name, bytes] : before) EXPECT_EQ(file_bytes(name.c_str()), bytes) << name;
    }
}

// Only the missing file is created; the other one is read.
TEST(SetupRun, MissingPartitionFileAloneIsCreated) {
    InTempDir tmp;
    write_file("QUINUSER.DAT", Bytes(112, 0));
    ScriptConsole con("\r\rqn");
    EXPECT_EQ(run(con), 0);
    // The output begins with the partition message, so the user file was loaded without a word.
    EXPECT_TRUE(con.out.starts_with("\nNo partition database found!\nMaking new partition database\n" +
                                    std::string(40, '.') + pause + "{cls}"));
}

// Limits the size of files this process may write while the object lives, which makes a save fail
// partway without needing a full disk.
class FileSizeLimit {
public:
    // By default, exceeding the limit raises SIGXFSZ, which kills the process. With the signal
    // ignored, the write fails with EFBIG instead, and that is the "File too large" in the
    // expected warnings. The signal stays ignored after the object is gone.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        // Only the soft limit is lowered. The hard limit keeps its value, so the destructor may
        // raise the soft one again without privileges.
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(SetupSave, FailureWarnsEndsWithOneAndKeepsTheOldFiles) {
    struct Case {
        rlim_t limit;
        const char* warning;
        bool user_saved;
    };
    // The user record has 112 bytes and the partition table 9840. A limit of 50 stops the user
    // file already, while 1000 lets it through and stops the partition file. In the first case the
    // output ends with the user warning alone, so the partition save is not reported as a second
    // failure.
    for (const Case& c : {Case{50, "\n\nWARNING! Cannot save user database.\nQUINUSER.DAT: File too large\n\n", false},
                          Case{1000, "\n\nWARNING! Cannot save partition database.\nQUINPART.DAT: File too large\n\n",
                               true}}) {
        InTempDir tmp;
        Bytes old_user(112, 0x11), old_part(9840, 0x22);
        write_file("QUINUSER.DAT", old_user);
        write_file("QUINPART.DAT", old_part);
        ScriptConsole con("\r\rcNEW\nqy");
        int status;
        {
            // The limit covers the run alone. It has to be lifted before the next round, whose
            // write_file call needs the full 9840 bytes for the old partition table.
            FileSizeLimit limit(c.limit);
            status = run(con);
        }
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(con.out.ends_with(std::string("Save configuration? [Y/N]:y") + c.warning));
        // The name was edited to NEW, so a completed save must differ from the old bytes and a
        // failed one must not.
        EXPECT_EQ(file_bytes("QUINUSER.DAT") != old_user, c.user_saved);
        EXPECT_EQ(file_bytes("QUINPART.DAT"), old_part);
        std::size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
        EXPECT_EQ(files, 2u) << "no temporary file may stay behind";
    }
}

// A configuration file the sysop made read-only (0444) is respected, like any failed save; a
// save killed earlier left a temporary file that this run removes.
TEST(SetupSave, ReadOnlyFileIsKeptAndStaleTemporariesGo) {
    InTempDir tmp;
    const Bytes old_user(112, 0x11), old_part(9840, 0x22);
    write_file("QUINUSER.DAT", old_user);
    write_file("QUINPART.DAT", old_part);
    ::chmod("QUINPART.DAT", 0444);
    // Obtains the number of a process that no longer exists. The child has to be waited for,
    // because until then it remains as a zombie and its number still counts as in use. The
    // temporary file's name below carries that number, marking it as left by a dead process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string stale = "QUINUSER.DAT." + std::to_string(child) + "-Ab12Cd";
    write_file(stale.c_str(), Bytes(7, 0));
    ScriptConsole con("\r\rcNEW\nqy");
    EXPECT_EQ(run(con), 1);
    EXPECT_TRUE(con.out.ends_with("WARNING! Cannot save partition database.\nQUINPART.DAT: the file is read-only\n\n"));
    EXPECT_EQ(file_bytes("QUINPART.DAT"), old_part);
    EXPECT_FALSE(exists(stale.c_str()));
}

TEST(SetupEditors, SystemTextEditorOutputIsExact) {
    // The configuration is global and shared by the tests of this program, so each one sets the
    // state it relies on first.
    qntsetup::gen = config::default_total();
    Editor e("TOOLONGER\nNEWWEL\n");
    qntsetup::edit_welname();
    // TOOLONGER has nine characters, one over the limit. The whole prompt is repeated, and its
    // second showing still names WELCOME, so the refused text was never stored.
    const std::string once = "\n\nCurrent welcome file name: WELCOME\n"
                             "\nMaximum length = 8 chars. NO file extensions!\n" +
                             guide(8) + ">";
    EXPECT_EQ(e.con.out, once + "TOOLONGER\n" + once + "NEWWEL\n");
    EXPECT_EQ(config::text_of(qntsetup::gen.welname), "NEWWEL");
}

// Each text editor: a text at the limit is stored with its NUL in the field's last byte, one
// over the limit brings the limit line (and the guide line, where there is one) back.
TEST(SetupEditors, EachTextLimit) {
    // The callbacks read the global record at the moment they are called, so one table entry can
    // be used before and after an edit. last_byte reads the element at index limit, the last one
    // of a field that is limit + 1 bytes long.
    struct Case {
        const char* name;
        std::function<void()> edit;
        std::function<std::string()> field;
        std::function<char()> last_byte;
        int limit;
        std::string prompt;
    };
    auto& g = qntsetup::gen;
    // The partition editors in the table are called with 5, so this reference must stay on the
    // same record.
    auto& p = qntsetup::pt.part[5];
    using config::text_of;
    std::string file_limit = "\nMaximum length = 8 chars. NO file extensions!\n" + guide(8) + ">";
    std::vector<Case> cases = {
        {"welname", qntsetup::edit_welname, [&] { return std::string(text_of(g.welname)); },
         [&] { return g.welname[8]; }, 8, file_limit},
        {"menname", qntsetup::edit_menname, [&] { return std::string(text_of(g.menname)); },
         [&] { return g.menname[8]; }, 8, file_limit},
        {"protname", qntsetup::edit_protmenu, [&] { return std::string(text_of(g.protname)); },
         [&] { return g.protname[8]; }, 8, file_limit},
        {"cmdpmpt", qntsetup::edit_cmdpmpt, [&] { return std::string(text_of(g.cmdpmpt)); },
         [&] { return g.cmdpmpt[20]; }, 20, "\nMaximum length = 20 chars.\n" + guide(20) + ">"},
        {"title", [] { qntsetup::chg_title(5); }, [&] { return std::string(text_of(p.title)); },
         [&] { return p.title[30]; }, 30, "\n\nMaximum length = 30 chars.\n" + guide(30) + ">"},
        {"tname", [] { qntsetup::chg_tname(5); }, [&] { return std::string(text_of(p.tname)); },
         [&] { return p.tname[60]; }, 60, "\n\nMaximum length = 60 chars.\n" + guide(60) + ">"},
        {"fname", [] { qntsetup::chg_fname(5); }, [&] { return std::string(text_of(p.fname)); },
         [&] { return p.fname[60]; }, 60, "\n\nMaximum length = 60 chars.\n" + guide(60) + ">"},
        {"pwchk", [] { qntsetup::chg_pwchk(5); }, [&] { return std::string(text_of(p.pwchk)); },
         [&] { return p.pwchk[10]; }, 10, "\n\nMaximum length = 10 chars.\n" + guide(10) + ">"},
        {"exittalk", [] { qntsetup::chg_exittalk(5); },
         [&] { return std::string(text_of(p.exittalk)); }, [&] { return p.exittalk[70]; }, 70,
         "\n\nMaximum length = 70 chars.\n>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning through the references resets the globals in place, and the callbacks that
        // captured them see the new contents.
        g = config::default_total();
        p = config::default_partition();
        std::string at_limit(static_cast<std::size_t>(c.limit), 'k');
        std::string over(static_cast<std::size_t>(c.limit) + 1, 'o');

        // The first line is one character too long and brings the prompt back; the second fits
        // exactly. That makes two prompts, and nothing may be printed after the accepted text.
        Editor e(over + "\n" + at_limit + "\n");
        c.edit();
        EXPECT_EQ(c.field(), at_limit);
        EXPECT_EQ(c.last_byte(), '\0');
        EXPECT_EQ(count(e.con.out, c.prompt), 2u);
        EXPECT_TRUE(e.con.out.ends_with(c.prompt + at_limit + "\n"));

        // Becomes the current console in place of e. An empty line is a valid text here: it clears
        // the field, which still holds the text stored just before.
        Editor empty("\n");
        c.edit();
        EXPECT_EQ(c.field(), "");
    }
}

TEST(SetupEditors, ExcessiveCrLimitIsAScannedNumberFrom3To32000) {
    struct Case {
        const char* input;
        int16_t want;
    };
    // The default of 7 stands for a refused number. Empty and blank lines are skipped until a
    // number or some other text comes, and what follows the digits is dropped, so " 12abc" gives
    // 12. 65539 would become 3 if cut to 16 bits, which is in range; expecting 7 makes sure the
    // range is checked on the full value.
    const Case cases[] = {
        {"3\n", 3},         {"32000\n", 32000}, {"2\n", 7},           {"32001\n", 7},
        {"-5\n", 7},        {"abc\n", 7},       {"\n  \n 12abc\n", 12}, {"+40 junk\n", 40},
        {"99999999999\n", 7}, {"65539\n", 7},
    };
    for (const Case& c : cases) {
        qntsetup::gen = config::default_total();
        Editor e(c.input);
        qntsetup::edit_excessive_cr();
        EXPECT_EQ(qntsetup::gen.excess_cr, c.want) << c.input;
        // The rest of the line must be consumed even when the number is refused, or the leftovers
        // would be taken as the next answer or menu key.
        EXPECT_TRUE(e.con.input_used_up()) << c.input;
        EXPECT_TRUE(e.con.out.starts_with("\n\nCurrent limit       : 7\nNEW limit [3-32000] : "));
    }
}

TEST(SetupEditors, TaskIsAScannedNumberFrom0To6) {
    const std::string listing =
        "\n\nSelect from the menu below:\n"
        "\t0 - NOT active\n"
        "\t1 - Exit with errorlevel\n"
        "\t2 - Flash text file, then exit with errorlevel\n"
        "\t3 - Flash text file\n"
        "\t4 - D/l file\n"
        "\t5 - Flash text file, confirm exit, then exit with errorlevel\n"
        "\t6 - Flash text file, confirm d/l, then d/l file\n"
        "\nNew task: ";
    // The task starts at 2, so a result of 2 means the input was refused. Only the start of the
    // output is compared, because the echoed input follows the listing.
    for (auto [input, want] : {std::pair{"6\n", 6}, {"7\n", 2}, {"-1\n", 2}, {"\n0\n", 0}, {"x\n", 2}}) {
        qntsetup::pt.part[9].task = 2;
        Editor e(input);
        qntsetup::chg_task(9);
        EXPECT_EQ(qntsetup::pt.part[9].task, want) << input;
        EXPECT_EQ(e.con.out.substr(0, listing.size()), listing);
    }
}

TEST(SetupEditors, ErrorlevelIsAConvertedNumberWithoutOneToNine) {
    struct Case {
        const char* input;
        int16_t want;
    };
    // 42 stands for a refused number. Unlike the scanned numbers, an empty line or plain letters
    // convert to 0, and that 0 is stored. The value is cut to 16 bits before the check: 65535
    // becomes -1 and is stored, while 65541 becomes 5 and is refused like any number from 1 to 9.
    const Case cases[] = {
        {"5\n", 42}, {"1\n", 42}, {"9\n", 42}, {"0\n", 0},    {"10\n", 10},  {"255\n", 255},
        {"-1\n", -1}, {"\n", 0},  {"abc\n", 0}, {" 12x\n", 12}, {"65535\n", -1}, {"65541\n", 42},
    };
    for (const Case& c : cases) {
        qntsetup::pt.part[3].egress = 42;
        Editor e(c.input);
        qntsetup::chg_egress(3);
        EXPECT_EQ(qntsetup::pt.part[3].egress, c.want) << c.input;
        EXPECT_TRUE(e.con.input_used_up()) << c.input;
        EXPECT_TRUE(e.con.out.starts_with("\nNew errorlevel to use when exiting: "));
    }
}

TEST(SetupPartitions, ListingPlacesBothColumns) {
    qntsetup::pt = config::default_table();
    qntsetup::pt.part[7].task = 3;
    config::set_text(qntsetup::pt.part[7].title, "Files");
    qntsetup::pt.part[12].task = 4;
    // 40 is outside the table, so the editor returns right after the listing and the output ends
    // with the prompt.
    Editor e("40\n");
    qntsetup::edit_part();
    const std::string& out = e.con.out;
    // Partition n and partition n + 20 share screen row n + 3, so 7 and 27 are in row 10. The
    // right column is placed at 37 but its text begins with a space, which puts the number at
    // column 38, under the second heading's dashes.
    EXPECT_TRUE(out.starts_with("{cls}Pt# T Title\t\t\t       Pt# T Title\n"
                                "--- - ------------------------------ --- - "
                                "------------------------------\n"
                                "{at 1,3} 0  0 NONE\n{at 37,3} 20  0 NONE\n"));
    EXPECT_NE(out.find("{at 1,10} 7  3 Files\n{at 37,10} 27  0 NONE\n"), std::string::npos);
    EXPECT_NE(out.find("{at 1,15}12  4 NONE\n{at 37,15} 32  0 NONE\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("{at 1,22}19  0 NONE\n{at 37,22} 39  0 NONE\n"
                              "Edit which partition? [0-39]:40\n"));
}

TEST(SetupPartitions, ChoiceOutOfRangeReturnsAndEmptyLineWaits) {
    // The last input shows that empty lines are passed over until 41 arrives and ends the
    // dialogue. The word "Information" occurs in the field menu's heading, so its absence means
    // that no partition was opened.
    for (const char* input : {"40\n", "-1\n", "x\n", "\n\n41\n"}) {
        qntsetup::pt = config::default_table();
        Editor e(input);
        qntsetup::edit_part();
        EXPECT_TRUE(e.con.input_used_up()) << input;
        EXPECT_EQ(e.con.out.find("Information"), std::string::npos) << input;
    }
}

TEST(SetupPartitions, FieldMenuShowsTheRecordAndTheColouredExitingString) {
    qntsetup::pt = config::default_table();
    auto& p = qntsetup::pt.part[7];
    p.task = 2;
    p.egress = -3;
    config::set_text(p.title, "Games");
    config::set_text(p.exittalk, "See you");
    // The empty line is skipped, 7 opens the partition, z is echoed but matches no field and just
    // redraws the menu, and q leaves.
    Editor e("\n7\nzq");
    qntsetup::edit_part();
    // The exiting string is shown in colours 14 on 1, and 7 on 0 is set again after its line end,
    // so the colours do not spill into the [Q]UIT line.
    const std::string field_menu =
        "{cls}Partition #7 Information -\n"
        "-------------------------\n"
        "[A] Task Type           : 2\n"
        "[B] Partition Title     : Games\n"
        "[C] Exits on Errorlevel : -3\n"
        "[D] Text File Name      : NONE\n"
        "[E] Download File Name  : NONE\n"
        "[F] Partition Password  : NONE\n"
        "[G] Exiting String      :\n"
        "{fg 14}{bg 1}See you\r\n{fg 7}{bg 0}"
        "[Q]UIT\n"
        "\nEdit which? :";
    EXPECT_TRUE(e.con.out.ends_with("[0-39]:\n7\n" + field_menu + "z" + field_menu + "q"));
}

TEST(SetupPartitions, FieldKeysRunTheirEditorsInEitherCase) {
    qntsetup::pt = config::default_table();
    // Capital and small letters are mixed among the field keys. Each key is taken at once, without
    // a return, while the value behind it is a line of its own that ends at the line feed.
    Editor e("33\nA4\nbMenu one\nC200\ndT.TXT\nEF.ZIP\nfPW\nGBye now\nQ");
    qntsetup::edit_part();
    const config::M2& p = qntsetup::pt.part[33];
    EXPECT_EQ(p.task, 4);
    EXPECT_EQ(config::text_of(p.title), "Menu one");
    EXPECT_EQ(p.egress, 200);
    EXPECT_EQ(config::text_of(p.tname), "T.TXT");
    EXPECT_EQ(config::text_of(p.fname), "F.ZIP");
    EXPECT_EQ(config::text_of(p.pwchk), "PW");
    EXPECT_EQ(config::text_of(p.exittalk), "Bye now");
    // The record just before the edited one must still be the default, which would catch an index
    // that is off by one.
    EXPECT_EQ(image(qntsetup::pt.part[32]), image(config::default_partition()));
    EXPECT_TRUE(e.con.input_used_up());
    EXPECT_NE(e.con.out.find("[B] Partition Title     : Menu one\n"), std::string::npos);
}

TEST(SetupPartitions, KeysHAndIShowTheNoticeAndChangeNothing) {
    for (std::string key : {"h", "I"}) {
        qntsetup::pt = config::default_table();
        // The x ends the pause after the notice and q leaves the field menu that is drawn again.
        Editor e("0\n" + key + "xq");
        qntsetup::edit_part();
        EXPECT_NE(e.con.out.find(":" + key + "{cls}NOT AVAILABLE IN Orvel-Quintara Grade K.\n" +
                                 pause + "{cls}Partition #0"),
                  std::string::npos)
            << key;
        EXPECT_EQ(image(qntsetup::pt), image(config::default_table()));
        EXPECT_TRUE(e.con.input_used_up());
    }
}

TEST(SetupPartitions, ClearingAPartition) {
    qntsetup::pt = config::default_table();
    auto& p = qntsetup::pt.part[12];
    p.task = 6;
    p.egress = 20;
    p.seclvl = 3;
    config::set_text(p.title, "Uploads");
    config::set_text(p.fname, "A.ZIP");
    config::set_text(p.tname, "A.TXT");
    config::set_text(p.pwchk, "SECRET");
    config::set_text(p.key, "ABCD");
    // The number may have a space in front. It is echoed as typed, which is why the expected
    // output has a space between the colon and the 12. The x ends the pause.
    Editor e(" 12\nx");
    qntsetup::del_part();
    EXPECT_EQ(e.con.out, "\n\nClear which partition? [0-39] : 12\n\n\nWiping out partition #12...\n" + pause);
    // Clearing is not a reset to the default partition: the title becomes "-NOTHING-", not the
    // default "NONE", and the text file name and the password keep their old values.
    EXPECT_EQ(config::text_of(p.title), "-NOTHING-");
    EXPECT_EQ(config::text_of(p.fname), "-NOTHING-");
    EXPECT_EQ(config::text_of(p.key), "XXXX");
    EXPECT_EQ(config::text_of(p.tname), "A.TXT");
    EXPECT_EQ(config::text_of(p.pwchk), "SECRET");
    EXPECT_EQ(config::text_of(p.exittalk), "Accessing...");
    EXPECT_EQ(p.task, 0);
    EXPECT_EQ(p.egress, 0);
    EXPECT_EQ(p.seclvl, 0);
    EXPECT_TRUE(e.con.input_used_up());

    // Nothing cleared, and no pause, for an empty line, a letter or a number out of range.
    for (const char* input : {"\n", "x\n", "40\n", "-1\n"}) {
        qntsetup::pt = config::default_table();
        Editor none(input);
        qntsetup::del_part();
        EXPECT_EQ(image(qntsetup::pt), image(config::default_table())) << input;
        EXPECT_EQ(none.con.out.find("Wiping"), std::string::npos) << input;
        EXPECT_TRUE(none.con.input_used_up()) << input;
    }
}

// A damaged table without a single NUL: every text stops at its field's end.
TEST(SetupPartitions, DamagedFieldsNeverPrintPastTheirEnd) {
    // Filling the table with 'A' leaves no terminator in any field. The task and errorlevel are
    // then set to zero so that the listing and the field menu show plain numbers.
    std::memset(&qntsetup::pt, 'A', sizeof qntsetup::pt);
    for (auto& p : qntsetup::pt.part) p.task = p.egress = 0;
    Editor e("0\nq");
    qntsetup::edit_part();
    const std::string& out = e.con.out;
    // With no NUL to stop at, a text is as long as its whole field, one more than the editor's
    // limit: 31 characters for a title with limit 30, and likewise 11 for the password and 71 for
    // the exiting string.
    EXPECT_NE(out.find("{at 1,3} 0  0 " + std::string(31, 'A') + "\n{at 37,3} 20  0 " +
                       std::string(31, 'A') + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("[F] Partition Password  : " + std::string(11, 'A') + "\n"), std::string::npos);
    EXPECT_NE(out.find("{bg 1}" + std::string(71, 'A') + "\r\n"), std::string::npos);
}

}  // namespace

namespace {

// Texts holding control bytes (an escape sequence in a title, a bell in a password) reach the
// console as configuration texts wherever they are shown: the listing, the field menu and the
// current values of the system texts.
TEST(SetupPartitions, TextsWithControlBytesAreNeverSentRaw) {
    qntsetup::pt = config::default_table();
    qntsetup::gen = config::default_total();
    // Partition 0 is both listed and opened, so its texts pass through the listing and the field
    // menu. Partition 21 covers the right column of the listing.
    config::set_text(qntsetup::pt.part[0].title, "\x1b]0;owned\x07");
    config::set_text(qntsetup::pt.part[21].title, "\x1b[2J");
    for (auto* f : {&qntsetup::pt.part[0].tname, &qntsetup::pt.part[0].fname})
        config::set_text(*f, "a\rb");
    config::set_text(qntsetup::pt.part[0].pwchk, "\x08x");
    config::set_text(qntsetup::pt.part[0].exittalk, "\x1b[5m");
    config::set_text(qntsetup::gen.cmdpmpt, "\x1b[H>");
    config::set_text(qntsetup::gen.welname, "\x0cW");
    Editor e("0\nq");
    qntsetup::edit_part();
    Editor sys("ok\n");
    qntsetup::edit_cmdpmpt();
    Editor wel("W\n");
    qntsetup::edit_welname();
    // Each Editor records its own output, so the three are joined before searching.
    const std::string out = e.con.out + sys.con.out + wel.con.out;
    // No raw control byte may appear; the test console shows those in configuration texts as marks
    // such as {^1B}. The carriage return is not in this list because the field menu itself sends
    // one after the exiting string; its mark is checked below instead.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(out.find('\x08'), std::string::npos);
    EXPECT_EQ(out.find('\x0c'), std::string::npos);
    for (const char* shown : {"{^1B}]0;owned{^07}", "{^1B}[2J", "a{^0D}b", "{^08}x", "{^1B}[5m", "{^1B}[H>", "{^0C}W"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown;
}

}  // namespace
