// A fixed-size NUL-terminated text initialised from a literal, cut to its width: how the kit's
// and the door's message buffers and default texts are set up.
#pragma once
#include <array>
#include <cstddef>

namespace doorkit {
template <size_t N>
constexpr std::array<char, N> fixed_text(const char* s) {
    std::array<char, N> a{};
    for (size_t i = 0; i + 1 < N && s[i] != '\0'; ++i) a[i] = s[i];
    return a;
}
}  // namespace doorkit
