// qntsetup: the door's setup program, on the terminal (or the pipe) it was started from.
#include "setup/console.h"
#include "setup/setup.h"

int main() {
    qntsetup::TerminalConsole term(0, 1);
    term.open();
    int status = qntsetup::run(term);
    term.close();
    return status;
}
