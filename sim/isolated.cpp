// The child-process harness: run_isolated (see sim.h). The child writes its results from an
// exit handler, so a body that ends the program with exit() (as a door does) still reports;
// the parent reads them, the child's standard output and the working directory, then removes
// the temporary directory.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/machine.h"
#include "sim/sim.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Runs a test body in a forked child and hands its effects back to the parent as an
// IsolatedResult. The child prepares a work directory, redirects standard output, creates the
// simulated host and machine, and runs the body; write_results then serialises their logs to the
// file named here. The parent waits, reads that file and gathers the output and work files. The
// format has no tags, so write_results and run_isolated must handle the same fields in the same
// order. The path is set in the child before the exit handler is registered.
std::string g_result_path;

// Raw bytes in the machine's own order are enough, because the reader is the process that forked
// the writer.
void put_u64(std::ostream& out, uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); }
void put_str(std::ostream& out, const std::string& s) {
    put_u64(out, s.size());
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}
uint64_t get_u64(std::istream& in) {
    uint64_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 8);
    // A short read counts as 0, so a missing count makes its loop run zero times.
    return in ? v : 0;
}
std::string get_str(std::istream& in) {
    uint64_t n = get_u64(in);
    // Refuses lengths above 4 GiB, so a damaged count does not lead to a huge allocation.
    if (n > (1ull << 32)) return {};
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
}

void write_results() {
    // Exit handlers run before the C library's own final flush, so buffered output is pushed to
    // the file here.
    std::fflush(stdout);
    SimHost* host = current_host();
    pc::Machine* m = pc::current_machine();
    if (!host || g_result_path.empty()) return;
    std::ofstream out(g_result_path, std::ios::binary);
    for (int i = 0; i < 4; ++i) {
        // An absent line still writes its full set of fields, with zero counts and an all-ones
        // hang-up time, so the reader needs no presence flag.
        pc::Line* line = host->line(i);
        auto* c = static_cast<Caller*>(line);
        put_u64(out, c ? c->received_log().size() : 0);
        if (c) {
            for (const Caller::Chunk& ch : c->received_log()) {
                put_u64(out, ch.at_ns);
                put_str(out, ch.bytes);
            }
        }
        put_u64(out, c && c->hung_up() ? 1 : 0);
        put_u64(out, c ? c->hang_up_ns() : ~uint64_t{0});
        put_u64(out, c ? c->modem_log().size() : 0);
        if (c) {
            for (const Caller::Chunk& ch : c->modem_log()) {
                put_u64(out, ch.at_ns);
                put_str(out, ch.bytes);
            }
        }
        put_u64(out, c ? c->control_log().size() : 0);
        if (c) {
            for (const Caller::ControlChange& ch : c->control_log()) {
                put_u64(out, ch.at_ns);
                // Packs the line and its state into one number: line value 3 switched on is 3 * 2
                // + 1 = 7, which the parent splits into 7 >> 1 = 3 and 7 & 1 = 1.
                put_u64(out, static_cast<uint64_t>(ch.line) << 1 | (ch.on ? 1 : 0));
            }
        }
    }
    put_str(out, m ? screen_text(m->video()) : std::string());
    put_u64(out, host->snapshots().size());
    for (const std::string& s : host->snapshots()) put_str(out, s);
    put_u64(out, m ? m->tones().size() : 0);
    if (m) {
        for (const pc::Tone& t : m->tones()) {
            put_u64(out, t.start_ns);
            put_u64(out, t.freq_hz);
            put_u64(out, t.length_ns);
        }
    }
    put_u64(out, host->runs().size());
    for (const auto& argv : host->runs()) {
        put_u64(out, argv.size());
        for (const std::string& a : argv) put_str(out, a);
    }
    put_u64(out, host->now_ms());
    put_u64(out, host->log_lines().size());
    for (const std::string& l : host->log_lines()) put_str(out, l);
}

[[noreturn]] void child(const fs::path& dir, const Options& opts,
                        const std::map<std::string, std::string>& files,
                        const std::function<void(SimHost&)>& script,
                        const std::function<int()>& body, int real_timeout_s) {
    // Limits real time, as opposed to the host's virtual time. By default SIGALRM kills the child
    // without running exit handlers, so no result file is written and the parent sees the signal.
    alarm(static_cast<unsigned>(real_timeout_s));
    fs::path work = dir / "work";
    std::error_code ec;
    fs::create_directories(work, ec);
    for (const auto& [name, content] : files) {
        fs::path p = work / name;
        fs::create_directories(p.parent_path(), ec);
        std::ofstream(p, std::ios::binary) << content;
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent. The same status,
    // 125, marks either setup failure.
    if (::chdir(work.c_str()) != 0) _exit(125);
    int fd = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(125);
    ::dup2(fd, 1);
    ::close(fd);
    // The path is absolute, so it still holds if the body changes directory. It lies outside work
    // and is therefore not collected as one of the body's files.
    g_result_path = (dir / "result").string();

    static SimHost* host = nullptr;
    static pc::Machine* machine = nullptr;
    // Host and machine are allocated and not deleted, because write_results still reads them while
    // the process is exiting.
    host = new SimHost(opts);
    make_current(host);
    // The script sets up the host before the machine is built on it.
    if (script) script(*host);
    machine = new pc::Machine(*host, opts.machine);
    pc::set_machine(machine);
    // Handlers run in reverse order of registration, so those the body adds finish before the
    // results are written.
    std::atexit(write_results);
    int rc = body ? body() : 0;
    // A body that returns leaves through the same handler as one that calls exit() itself.
    std::exit(rc);
}

void collect_files(const fs::path& root, std::map<std::string, std::string>& out) {
    std::error_code ec;
    // An error ends the walk without throwing, keeping the files gathered so far. Directories are
    // not recorded, so an empty one leaves no trace in the result.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[fs::relative(it->path(), root, ec).generic_string()] = ss.str();
    }
}

}  // namespace

IsolatedResult run_isolated(const Options& opts, const std::map<std::string, std::string>& files,
                            const std::function<void(SimHost&)>& script,
                            const std::function<int()>& body, int real_timeout_s) {
    IsolatedResult res;
    // mkdtemp replaces the X characters in place, which is why this is a writable array.
    char tmpl[] = "/tmp/quin-sim-XXXXXX";
    if (!::mkdtemp(tmpl)) return res;
    fs::path dir = tmpl;
    // Text still buffered at the fork would be copied into the child and could come out twice,
    // once in the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0) {
        fs::remove_all(dir);
        return res;
    }
    if (pid == 0) child(dir, opts, files, script, body, real_timeout_s);

    int status = 0;
    // A signal delivered to the parent can interrupt the wait, which is then simply resumed.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: a child killed by signal 14 reports 142, and signal holds
    // 14. After a normal exit signal is 0.
    res.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (opts.faults.any() && (res.signal != 0 || res.exit_status == 124)) {
        std::fprintf(stderr, "sim: a run with faults %s; replay it with seed %llu\n",
                     res.signal != 0 ? "was killed" : "ran out of virtual time",
                     static_cast<unsigned long long>(opts.seed));
    }

    std::ifstream in(dir / "result", std::ios::binary);
    // Without a result file these fields keep their defaults, while output and work files are
    // still gathered below.
    if (in) {
        for (size_t i = 0; i < 4; ++i) {
            uint64_t chunks = get_u64(in);
            for (uint64_t k = 0; k < chunks && in; ++k) {
                // Braces evaluate left to right, so the time is read before the bytes, as they
                // were written. Function-call parentheses would not guarantee that order.
                Caller::Chunk c{get_u64(in), get_str(in)};
                res.received[i] += c.bytes;
                res.received_log[i].push_back(std::move(c));
            }
            res.hung_up[i] = get_u64(in) != 0;
            res.hang_up_ns[i] = get_u64(in);
            chunks = get_u64(in);
            for (uint64_t k = 0; k < chunks && in; ++k) {
                Caller::Chunk c{get_u64(in), get_str(in)};
                res.modem_log[i].push_back(std::move(c));
            }
            uint64_t changes = get_u64(in);
            for (uint64_t k = 0; k < changes && in; ++k) {
                const uint64_t at = get_u64(in);
                const uint64_t v = get_u64(in);
                res.control_log[i].push_back(
                    Caller::ControlChange{at, static_cast<char>(v >> 1), (v & 1) != 0});
            }
        }
        res.final_screen = get_str(in);
        uint64_t n = get_u64(in);
        for (uint64_t k = 0; k < n && in; ++k) res.snapshots.push_back(get_str(in));
        n = get_u64(in);
        for (uint64_t k = 0; k < n && in; ++k) {
            pc::Tone t;
            t.start_ns = get_u64(in);
            t.freq_hz = static_cast<uint32_t>(get_u64(in));
            t.length_ns = get_u64(in);
            res.tones.push_back(t);
        }
        n = get_u64(in);
        for (uint64_t k = 0; k < n && in; ++k) {
            std::vector<std::string> argv(get_u64(in));
            for (std::string& a : argv) a = get_str(in);
            res.runs.push_back(std::move(argv));
        }
        res.end_ms = get_u64(in);
        n = get_u64(in);
        for (uint64_t k = 0; k < n && in; ++k) res.log.push_back(get_str(in));
    }
    {
        std::ifstream out(dir / "stdout", std::ios::binary);
        std::stringstream ss;
        ss << out.rdbuf();
        res.stdout_text = ss.str();
    }
    // Must come after the wait, when the child has finished writing, and before the directory is
    // removed.
    collect_files(dir / "work", res.files);
    std::error_code ec;
    // The error-code form keeps a failed cleanup from throwing away the result.
    fs::remove_all(dir, ec);
    return res;
}

}  // namespace sim
