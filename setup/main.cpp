// qntsetup: the door's setup program, on the terminal (or the pipe) it was started from.
#include "config/program_words.h"
#include "setup/console.h"
#include "setup/setup.h"

namespace {
constexpr const char* kUsage =
    "Usage: qntsetup\n"
    "\n"
    "The door's setup program: edits QUINUSER.DAT and QUINPART.DAT in the current\n"
    "directory (creating them with their defaults when they are missing) in a\n"
    "dialogue on this terminal.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "See qntsetup(1).\n";
}  // namespace

int main(int argc, char** argv) {
    if (auto status = config::answer_help_or_version(argc, argv, "qntsetup", kUsage)) return *status;
    qntsetup::TerminalConsole term(0, 1);
    term.open();
    int status = qntsetup::run(term);
    term.close();
    return status;
}
