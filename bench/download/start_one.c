// One program start more than sz alone, and nothing else: a static C program that forks and
// execs its arguments (sz and its options), waits for it and ends with its status. The bare
// transfer started through it shows what a driver between the board and sz costs at the least.
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0) return 1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
