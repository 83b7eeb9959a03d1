// Exec to first byte: starts PROGRAM (with its arguments) RUNS times with its standard output on a
// pipe and its standard input on another that stays open and silent, and prints, one a line, the
// time in microseconds from just before the spawn to the return of the read that got the
// program's first byte. Each program is then killed and reaped with a blocking waitpid.
//   first_byte RUNS PROGRAM [ARG...]
#define _GNU_SOURCE
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: first_byte RUNS PROGRAM [ARG...]\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    for (int i = 0; i < runs; ++i) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return perror("pipe"), 1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        pid_t pid;
        double start = now_us();
        if (posix_spawn(&pid, argv[2], &fa, NULL, argv + 2, environ) != 0) return perror("spawn"), 1;
        close(out[1]);
        close(in[0]);
        char c;
        ssize_t n = read(out[0], &c, 1);
        double end = now_us();
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        close(out[0]);
        close(in[1]);
        posix_spawn_file_actions_destroy(&fa);
        if (n != 1) {
            fprintf(stderr, "first_byte: %s wrote nothing\n", argv[2]);
            return 1;
        }
        printf("%.1f\n", end - start);
    }
    return 0;
}
