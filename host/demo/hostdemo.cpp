// doorkit-hostdemo: the Linux host on its own. It shows a page in the sysop's terminal (every
// code page 437 glyph, the sixteen colours, blinking, the cursor), echoes what a caller types on
// COM1 (DOORKIT_COM1, for example telnet:listen:127.0.0.1:2323) back to the caller and onto the
// page, shows the key word of each key the sysop presses, and sends the sysop's characters to
// the caller. Alt-X ends it; so do SIGTERM and SIGHUP.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/linux_host.h"
#include "pc/key_queue.h"
#include "pc/video_page.h"

namespace {

void put(pc::VideoPage& page, int row, int col, const std::string& text, uint8_t attr) {
    for (unsigned char c : text) {
        if (col >= pc::kCols) break;
        page.at(row, col++) = {c, attr};
    }
    page.dirty.set(static_cast<size_t>(row));
    ++page.generation;
}

void fill_row(pc::VideoPage& page, int row, uint8_t attr) {
    for (int c = 0; c < pc::kCols; ++c) page.at(row, c) = {' ', attr};
}

struct Demo {
    pc::VideoPage page;
    std::string caller_text, key_text;

    void draw_static() {
        fill_row(page, 0, 0x1F);
        put(page, 0, 2, "doorkit-hostdemo  \xB3  the PC page in your terminal  \xB3  Alt-X ends", 0x1F);
        for (int i = 0; i < 256; ++i) {
            int row = 2 + i / 32, col = 4 + (i % 32) * 2;
            page.at(row, col) = {static_cast<uint8_t>(i), 0x07};
        }
        put(page, 11, 4, "colours:", 0x07);
        for (int fg = 0; fg < 16; ++fg) put(page, 11, 14 + fg * 3, " \xDB ", static_cast<uint8_t>(fg));
        put(page, 12, 4, "backgrounds:", 0x07);
        for (int bg = 0; bg < 8; ++bg) put(page, 12, 18 + bg * 4, " Aa ", static_cast<uint8_t>(bg << 4 | 0x0F));
        put(page, 13, 4, "blinking", 0x8E);
        put(page, 15, 4, "caller types:", 0x0E);
        put(page, 18, 4, "sysop keys:", 0x0E);
        status("waiting for a caller");
    }

    void status(const std::string& s) {
        fill_row(page, 24, 0x70);
        put(page, 24, 1, s, 0x70);
    }

    void show_caller(uint8_t b) {
        if (b == '\r') b = 0x11;  // shows as the Enter arrow
        caller_text.push_back(static_cast<char>(b));
        if (caller_text.size() > 70) caller_text.erase(0, caller_text.size() - 70);
        fill_row(page, 16, 0x07);
        put(page, 16, 4, caller_text, 0x0F);
        page.cursor_row = 16;
        page.cursor_col = static_cast<uint8_t>(4 + caller_text.size());
    }

    void show_key(uint16_t key) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X ", key);
        key_text += buf;
        if (key_text.size() > 70) key_text.erase(0, key_text.size() - 70);
        fill_row(page, 19, 0x07);
        put(page, 19, 4, key_text, 0x0B);
    }
};

void send_all(pc::Line& line, const std::string& s) {
    size_t done = 0;
    for (int tries = 0; done < s.size() && tries < 1000; ++tries)
        done += line.write(reinterpret_cast<const uint8_t*>(s.data()) + done, s.size() - done);
}

}  // namespace

int main() {
    pc::MachineConfig machine_config;
    auto host = host::boot_host_from_environment(machine_config);
    pc::Console& console = host->console();
    pc::Line* line = host->line(0);

    Demo demo;
    demo.draw_static();
    pc::KeyQueue keys;
    bool was_connected = false;
    for (;;) {
        if (int sig = host->take_signal()) {
            std::fprintf(stderr, "doorkit-hostdemo: signal %d, ending\n", sig);
            return 128 + sig;
        }
        if (line) {
            bool connected = line->modem().dcd;
            if (connected && !was_connected) {
                demo.status("caller connected on COM1");
                send_all(*line, "doorkit-hostdemo: type, and what you type comes back.\r\n");
            } else if (!connected && was_connected) {
                demo.status("caller hung up");
            }
            was_connected = connected;
            uint8_t buf[256];
            size_t n = line->read(buf, sizeof buf);
            std::string echo;
            for (size_t i = 0; i < n; ++i) {
                demo.show_caller(buf[i]);
                echo += static_cast<char>(buf[i]);
                if (buf[i] == '\r') echo += '\n';
            }
            send_all(*line, echo);
        }
        console.poll_keys(keys);
        if (console.take_break()) demo.show_key(0xBBBB);
        while (!keys.empty()) {
            uint16_t k = keys.pop();
            if (k == pc::key::kAltX) return 0;
            demo.show_key(k);
            if (line && (k & 0xFF) >= 0x20) send_all(*line, std::string(1, static_cast<char>(k & 0xFF)));
        }
        console.present(demo.page);
        pc::IdleHints hints;
        host->idle_until(host->monotonic_ns() + 55'000'000, hints);
    }
}
