// Drives the telnet filter (and the UTF-8 layer above it) with arbitrary bytes from a client, in
// pieces of varying size, against an in-memory line whose far side takes only part of what is
// written. What the filter hands on may never be more than what came in; input without any IAC
// byte must come through exactly, with CR NUL and CR LF folded to CR; what the filter holds for
// the client stays bounded however much negotiation the client asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/lines.h"

namespace {

// The client's end: hands out the fuzz input in pieces, takes a limited amount of output.
class MemLine : public host::HostLine {
public:
    MemLine(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        if (at_ >= size_) return 0;
        size_t piece = 1 + (data_[at_] * 7u + at_) % 700;
        size_t n = std::min({max, piece, size_ - at_});
        std::copy_n(data_ + at_, n, buf);
        at_ += n;
        return n;
    }
    size_t write(const uint8_t*, size_t n) override {
        // The client reads slowly: at most 300 bytes a call, nothing on every third call.
        if (++writes_ % 3 == 0) return 0;
        size_t taken = std::min<size_t>(n, 300);
        written_ += taken;
        return taken;
    }
    pc::ModemLines modem() override { return {true, true, true}; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    std::vector<int> descriptors() const override { return {}; }
    bool done() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint64_t writes_ = 0;
    uint64_t written_ = 0;
};

std::string fold_line_ends(const uint8_t* data, size_t size) {
    std::string out;
    bool cr = false;
    for (size_t i = 0; i < size; ++i) {
        const char b = static_cast<char>(data[i]);
        if (cr && (b == '\0' || b == '\n')) {
            cr = false;
            continue;
        }
        cr = b == '\r';
        out += b;
    }
    return out;
}

std::string run(host::HostLine& line, MemLine& far) {
    std::string got;
    for (int idle = 0; idle < 4;) {
        uint8_t buf[97];
        const size_t n = line.read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), n);
        line.flush();
        if (n == 0 && far.done()) ++idle;
    }
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        auto inner = std::make_unique<MemLine>(data, size);
        MemLine& far = *inner;
        auto line = host::make_telnet_line(std::move(inner));
        const std::string got = run(*line, far);
        if (got.size() > size) std::abort();
        if (std::find(data, data + size, 0xFF) == data + size && got != fold_line_ends(data, size)) std::abort();
    }
    {
        // The same bytes through the UTF-8 layer: UTF-8 never grows on its way to code page 437.
        auto inner = std::make_unique<MemLine>(data, size);
        MemLine& far = *inner;
        auto line = host::make_charset_line(host::make_telnet_line(std::move(inner)), true);
        const std::string got = run(*line, far);
        if (got.size() > size) std::abort();
        const uint8_t box[] = {0xC9, 0xCD, 0xBB, 0x01, 0x1B, '[', 'H', 0xFF};
        for (int i = 0; i < 50; ++i) {
            line->write(box, sizeof box);
            line->flush();
        }
    }
    return 0;
}
