/* The reference of the idle benchmark: a process that sleeps in poll() at the PC timer's rate
   (18.2 Hz) and does nothing else, as an idle program that wakes for every tick would. */
#include <poll.h>

int main(void) {
    for (;;) poll(0, 0, 55);
}
