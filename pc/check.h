// Checks of invariants that would otherwise break silently: a ring index outside its ring, a
// window outside the page, an interrupt taken while one of its priority is in service. On in
// the builds the tests run (QUIN_CHECKS: every build type but Release); a broken one prints
// where and what, then aborts, so a test or a simulated run fails at the fault instead of
// somewhere after it.
#pragma once

namespace pc {

#ifdef QUIN_CHECKS
inline constexpr bool kChecks = true;
#else
inline constexpr bool kChecks = false;
#endif

[[noreturn]] void check_failed(const char* what, const char* file, unsigned line);

// `what` says the invariant in words ("the transmit ring's count matches its indices"). The
// caller's file and line come from the compiler's builtins (std::source_location is not there
// in every compiler the project builds with: the fuzz targets use clang).
inline void check(bool holds, const char* what, const char* file = __builtin_FILE(),
                  unsigned line = __builtin_LINE()) {
    if (kChecks && !holds) check_failed(what, file, line);
}

}  // namespace pc
