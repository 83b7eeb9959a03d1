// Stand-ins, as weak definitions, for the kit operations that come with later work: the sysop's
// DOS shell key. A real (strong) definition always wins at link time, so each entry goes away
// when its own file lands. Until then F5 does nothing.
#include "doorkit/doorkit.h"
#include "pc/pc.h"

#define TW_PENDING __attribute__((weak))

// The sysop's DOS shell (F5).
TW_PENDING void tw_sysop_shell() {}
