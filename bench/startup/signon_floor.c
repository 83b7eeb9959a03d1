// The floor of the start-up figure: a static C program that writes its argument (the door's
// sign-on, as bench_startup.py passes it) to standard output in one write, then waits on
// standard input as the door does. Built dynamically too, as the second reference.
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "";
    if (write(1, text, strlen(text)) < 0) return 1;
    char c;
    (void)read(0, &c, 1);
    return 0;
}
