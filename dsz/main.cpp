// dsz: the door's transfer driver on Linux. The door runs it with the option string of the
// caller's chosen protocol and the partition's file names (see options.h); it sends the files
// through lrzsz's sz on its own standard input and output, which the door's runner connects to
// the caller's line, and ends with status 0 only when every file was sent. Everything it has to
// say goes to standard error, which the door writes to its log.
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/program_words.h"
#include "dsz/files.h"
#include "dsz/options.h"
#include "dsz/transfer.h"
#include "host/config.h"

namespace {

// The exit status: 0 and 1 are what the door reads (complete, aborted); the others say to a
// sysop running dsz by hand why nothing was sent.
enum class Exit : int {
    sent = 0,
    failed = 1,        // the transfer started and did not send every file
    bad_options = 2,   // the option string or the drive map is wrong
    no_file = 3,       // a name matches nothing, or a file cannot be read
    local = 4,         // no caller to send to
    no_sz = 5,         // sz cannot be started
};

int finish(Exit code, const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "dsz: %s\n", message.c_str());
    return static_cast<int>(code);
}

constexpr const char* kUsage =
    "Usage: dsz portx BASE,IRQ [pBN] [paN] [handshake KIND] sz|sb|sx [-k] FILE...\n"
    "\n"
    "The door's transfer driver: sends the files (DOS names through the\n"
    "DOORKIT_DRIVE_X map, wildcards in the last component) to the caller on standard\n"
    "input and output with lrzsz's sz (DSZ_SZ names another program): sz ZMODEM,\n"
    "sb YMODEM, sx XMODEM, -k 1 KiB blocks. Status 0 when every file was sent, 1\n"
    "when the transfer failed, 2 to 5 when it could not start.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "See dsz(1).\n";

}  // namespace

int main(int argc, char** argv) {
    if (auto status = config::answer_help_or_version(argc, argv, "dsz", kUsage)) return *status;
    // A log that went away must not end a transfer that is under way.
    std::signal(SIGPIPE, SIG_IGN);
    dsz::end_with_the_parent();

    std::string error;
    dsz::Request request;
    if (!dsz::parse_request(dsz::tail_words(argc, argv), request, error)) {
        return finish(Exit::bad_options, error);
    }
    if (auto why = dsz::local_session_reason(request, ::isatty(STDIN_FILENO), ::isatty(STDOUT_FILENO))) {
        return finish(Exit::local, *why);
    }

    const host::EnvLookup environment = [](const char* name) { return std::getenv(name); };
    // The line (the door's settings in the environment, or the sysop's): see options.h.
    dsz::LineSettings line;
    if (!dsz::parse_line_settings(environment, line, error)) {
        return finish(Exit::bad_options, error);
    }

    host::DriveMap drives;
    if (!host::parse_drive_map(environment, drives, error)) {
        return finish(Exit::bad_options, error);
    }
    auto drive_root = [&drives](char letter) -> std::string {
        if (letter < 'A' || letter > 'Z') return {};
        return drives[static_cast<size_t>(letter - 'A')];
    };
    std::vector<std::string> files;
    if (!dsz::resolve_files(request.files, drive_root, files, error)) {
        return finish(Exit::no_file, error);
    }
    if (request.protocol == dsz::Protocol::xmodem && files.size() > 1) {
        return finish(Exit::no_file, "XMODEM sends one file; the names give " +
                                         std::to_string(files.size()));
    }

    // sz runs quietly (see transfer.h): the log's line per file is dsz's, once sz has started.
    auto name_the_files = [&files] {
        for (const std::string& file : files) {
            struct stat st {};
            const bool known = ::stat(file.c_str(), &st) == 0;
            finish(Exit::sent, "sending " + file + (known ? " (" + std::to_string(st.st_size) + " bytes)" : ""));
        }
    };
    const char* sz = std::getenv("DSZ_SZ");
    std::string program = sz && *sz ? sz : "sz";
    dsz::Transfer t = dsz::run_transfer(dsz::sz_arguments(program, request, files), name_the_files,
                                        dsz::relay_settings(request, line));
    const std::string written = dsz::written_text(t);
    const std::string account = written.empty() ? "" : "; " + written;
    switch (t.result) {
        case dsz::TransferResult::sent:
            return finish(Exit::sent, "sent " + std::to_string(files.size()) + " file(s) by " +
                                          dsz::protocol_name(request.protocol) + account);
        case dsz::TransferResult::failed:
            return finish(Exit::failed, "transfer failed: " + t.reason + account);
        case dsz::TransferResult::not_started:
            break;
    }
    return finish(Exit::no_sz, t.reason);
}
