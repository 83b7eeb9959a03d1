// Drives the configuration readers with arbitrary files: config::read_record on QUINUSER.DAT or
// QUINPART.DAT (the first byte picks which, and whether the rest is taken as it is or tiled to
// the partition table's exact size so that whole tables are reached within the fuzzer's input
// size), then, for a record that was read, every text as the programs take it and the setup
// program's partition listing and field menu. The console checks that no text of the file
// reaches the terminal as raw control bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "config/config.h"
#include "setup/setup.h"

namespace {

// The program's own output may hold CR, LF and tabs; configuration texts go through write_text.
class CheckingConsole : public qntsetup::Console {
public:
    void write(std::string_view text) override {
        for (char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b == 0x1B || b == 0x07 || b == 0x08 || b == 0x0C || b == 0x7F) __builtin_trap();
        }
    }
    void write_text(std::string_view text) override { (void)text; }
    int getch() override { return next(); }
    int getche() override { return next(); }
    std::string getline() override {
        next();
        return script_ == 1 ? "0" : "";
    }
    void clrscr() override {}
    void gotoxy(int, int) override {}
    void textcolor(int) override {}
    void textbackground(int) override {}

private:
    // The listing, partition 0's field menu, then Q: a fixed script.
    int next() {
        if (++script_ > 3) throw qntsetup::ProgramExit{1};
        return 'q';
    }
    int script_ = 0;
};

std::string g_dir;

std::string write_input(const char* name, const uint8_t* data, size_t size) {
    if (g_dir.empty()) {
        char tmpl[] = "/tmp/fuzz-config-XXXXXX";
        g_dir = ::mkdtemp(tmpl);
    }
    const std::string path = g_dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

template <std::size_t N>
void take(const std::array<char, N>& field) {
    const std::string_view t = config::text_of(field);
    if (t.size() > N) __builtin_trap();
    volatile char sink = 0;
    for (char c : t) sink = static_cast<char>(sink ^ c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if ((selector & 1) == 0) {
        const std::string path = write_input(config::user_file, data, size);
        config::TOTAL t = config::default_total();
        const config::FileResult r = config::read_record(path.c_str(), t);
        (void)config::reason(r);
        if (!r.ok()) return 0;
        take(t.qntpath), take(t.menname), take(t.welname), take(t.protname), take(t.cmdpmpt);
        return 0;
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if ((selector & 2) != 0 && !bytes.empty()) {
        std::string tiled;
        while (tiled.size() < sizeof(config::M3)) tiled += bytes;
        bytes = tiled.substr(0, sizeof(config::M3));
    }
    const std::string path =
        write_input(config::part_file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    config::M3 table{};
    const config::FileResult r = config::read_record(path.c_str(), table);
    (void)config::reason(r);
    if (!r.ok()) return 0;
    for (const config::M2& p : table.part) {
        take(p.title), take(p.fname), take(p.tname), take(p.key), take(p.exittalk), take(p.pwchk);
    }
    CheckingConsole con;
    qntsetup::con = &con;
    qntsetup::pt = table;
    try {
        qntsetup::edit_part();
    } catch (const qntsetup::ProgramExit&) {
    }
    return 0;
}
