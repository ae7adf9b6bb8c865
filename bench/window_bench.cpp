// bench_window [RUNS]: how fast the launcher window comes up and how much
// memory it holds once the interface is shown, under a private Xvfb against the
// dev service (run in this process on the build's website port).
//
// Each run is signed in, as a player's launcher usually is: the session token
// goes into a private keyring (a session bus of its own with an unlocked
// keyring daemon) and the profile into the data folder, so the interface opens
// on the library.
//
// Start-up is the time from spawning `orvane` to the dev service receiving the
// interface's first command (version_check asks for version.php): the request
// log is polled every millisecond, so the figure is late by at most that. Memory
// is taken over `orvane` and every process below it (WebKit's web and network
// processes) two seconds after the library asked for the catalogue, three ways:
// RSS summed (a page shared between processes, such as the web engine's
// library code, counted once in each), PSS summed (shared pages split between
// the processes that map them) and the distinct resident pages of the whole
// tree (each physical page counted once, read from /proc/PID/pagemap; needs
// root, else shown as 0).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.h"
#include "base/identity.h"
#include "core/core.h"
#include "devservice/service.h"
#include "platform/platform.h"
#include "platform/secret_store.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::optional<std::pair<int, int>>& dup_fd = std::nullopt) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (dup_fd) posix_spawn_file_actions_adddup2(&actions, dup_fd->first, dup_fd->second);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (pid_t c : children_of(all[i])) all.push_back(c);
    return all;
}

struct Memory {
    double rss_mib = 0, pss_mib = 0, distinct_mib = 0;
    int processes = 0;
};

// The physical pages present in any of `pids`, each counted once.
double distinct_resident_mib(const std::vector<pid_t>& pids) {
    std::set<std::uint64_t> frames;
    for (pid_t p : pids) {
        std::ifstream maps("/proc/" + std::to_string(p) + "/maps");
        const int pagemap = open(("/proc/" + std::to_string(p) + "/pagemap").c_str(), O_RDONLY);
        if (pagemap < 0) continue;
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long lo = 0, hi = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2) continue;
            std::vector<std::uint64_t> entries((hi - lo) / 4096);
            const auto want = static_cast<ssize_t>(entries.size() * 8);
            if (pread(pagemap, entries.data(), want, static_cast<off_t>(lo / 4096 * 8)) != want) continue;
            for (std::uint64_t e : entries) {
                const std::uint64_t frame = e & ((1ull << 55) - 1);
                if ((e >> 63) & 1 && frame != 0) frames.insert(frame);  // present, and the frame is visible
            }
        }
        close(pagemap);
    }
    return frames.size() * 4096.0 / 1048576.0;
}

Memory memory_of(pid_t root) {
    Memory m;
    for (pid_t p : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
        std::string key;
        long kib;
        std::string unit;
        bool counted = false;
        while (rollup >> key) {
            if (key == "Rss:" && rollup >> kib >> unit) m.rss_mib += kib / 1024.0, counted = true;
            else if (key == "Pss:" && rollup >> kib >> unit) m.pss_mib += kib / 1024.0;
            else rollup.ignore(1 << 20, '\n');
        }
        m.processes += counted;
    }
    m.distinct_mib = distinct_resident_mib(process_tree(root));
    return m;
}

bool saw_request(orvane::devservice::State& state, const std::string& path) {
    for (const auto& r : state.requests())
        if (r.path == path) return true;
    return false;
}

// `bench_window --store-session DATA_DIR WEBSITE TOKEN`, run inside the
// private session bus: stores the session as the launcher would.
int store_session(const char* data_dir, const char* website, const char* token) {
    orvane::AppConfig config;
    config.website = website;
    config.data_dir = data_dir;
    struct NoEvents : orvane::platform::EventSink {
        void emit(std::string_view, const orvane::Json&) override {}
    };
    struct NoExit : orvane::platform::ExitRequest {
        void request_exit(int) override {}
    };
    orvane::Core core(config, orvane::platform::system_platform(orvane::platform::make_system_credential_store(),
                                                                std::make_shared<NoEvents>(),
                                                                std::make_shared<NoExit>()));
    orvane::store_token(core, token);
    orvane::save_profile(core, orvane::Profile{1001, "demo", {}, {}, {}}, true);
    return 0;
}

void stop_tree(pid_t root) {
    const auto tree = process_tree(root);
    kill(root, SIGTERM);
    waitpid(root, nullptr, 0);
    // The web processes end once the launcher is gone; give them a moment.
    for (int i = 0; i < 50; ++i) {
        bool alive = false;
        for (std::size_t k = 1; k < tree.size(); ++k) alive |= kill(tree[k], 0) == 0;
        if (!alive) return;
        std::this_thread::sleep_for(100ms);
    }
    for (std::size_t k = 1; k < tree.size(); ++k) kill(tree[k], SIGKILL);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--store-session") return store_session(argv[2], argv[3], argv[4]);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path orvane = ORVANE_PROGRAM;
    std::smatch port_match;
    const std::string website = ORVANE_WEBSITE_URL;
    if (!std::regex_match(website, port_match, std::regex(R"(http://127\.0\.0\.1:(\d+)/?)"))) {
        std::cerr << "bench_window: the build's website is " << website << ", not a loopback dev service\n";
        return 2;
    }

    orvane::devservice::Options options;
    options.port = std::stoi(port_match[1]);
    orvane::devservice::DevService service(options);
    try {
        service.start();
    } catch (const std::exception& e) {
        std::cerr << "bench_window: cannot serve on port " << options.port << ": " << e.what() << "\n";
        return 2;
    }

    // A private X server; it writes its display number to the pipe.
    int display_pipe[2];
    if (pipe(display_pipe) != 0) return 2;
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                             {}, std::pair{display_pipe[1], 3});
    close(display_pipe[1]);
    char buf[32] = {};
    const auto got = read(display_pipe[0], buf, sizeof buf - 1);
    close(display_pipe[0]);
    if (got <= 0) {
        std::cerr << "bench_window: Xvfb did not start\n";
        return 2;
    }
    const std::string display = ":" + std::string(buf, std::strcspn(buf, "\n"));

    const fs::path home = fs::temp_directory_path() / ("orvane-window-bench-" + std::to_string(getpid()));
    std::vector<double> startup_s, rss, pss, distinct;
    int processes = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run starts as on a fresh machine: no caches, no stored settings.
        fs::remove_all(home);
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        service.state().clear_requests();
        const std::string h = home.string();
        const std::vector<std::string> env = {
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "DISPLAY=" + display, "HOME=" + h, "XDG_DATA_HOME=" + h + "/data", "XDG_CONFIG_HOME=" + h + "/config",
            "XDG_CACHE_HOME=" + h + "/cache", "XDG_RUNTIME_DIR=" + h + "/runtime", "NO_AT_BRIDGE=1"};
        // The keyring daemon and the session bus live as long as the launcher:
        // the shell stores the session, then becomes `orvane`.
        const std::string script =
            "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
            "\"$0\" --store-session \"$1\" \"$2\" \"$3\" && exec \"$4\"";
        const pid_t bus = spawn({"dbus-run-session", "--", "sh", "-c", script, self,
                                 h + "/data/" + std::string(orvane::kIdentifier), service.url(),
                                 service.state().open_session(), orvane.string()},
                                env);
        const auto started = SteadyClock::now();
        std::optional<double> seconds;
        bool library = false;
        while (SteadyClock::now() - started < 30s) {
            if (!seconds && saw_request(service.state(), "/api/apps/orvane-desktop/version.php"))
                seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
            if (saw_request(service.state(), "/api/app/games.php")) {
                library = true;
                break;
            }
            if (waitpid(bus, nullptr, WNOHANG) == bus) break;
            std::this_thread::sleep_for(1ms);
        }
        // The launcher is the process below the bus runner that carries its name.
        pid_t pid = -1;
        for (pid_t p : process_tree(bus)) {
            std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "orvane") pid = p;
        }
        if (!seconds || !library || pid < 0) {
            std::cerr << "bench_window: run " << run + 1 << ": the interface never "
                      << (!seconds ? "called version_check" : "showed the library") << "\n";
            stop_tree(bus);
            continue;
        }
        std::this_thread::sleep_for(2s);
        const Memory m = memory_of(pid);
        stop_tree(pid);
        stop_tree(bus);
        startup_s.push_back(*seconds);
        rss.push_back(m.rss_mib);
        pss.push_back(m.pss_mib);
        distinct.push_back(m.distinct_mib);
        processes = m.processes;
        std::printf("run %d: first command after %.3f s, %d processes, RSS %.1f MiB, PSS %.1f MiB, distinct %.1f MiB\n",
                    run + 1, *seconds, m.processes, m.rss_mib, m.pss_mib, m.distinct_mib);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(home);
    service.stop();
    if (startup_s.empty()) return 1;

    std::printf("\nmedian of %zu runs              measured    target\n", startup_s.size());
    std::printf("start to first command        %7.3f s   < 1.0 s\n", median(startup_s));
    std::printf("memory, RSS summed (%d procs)  %7.1f MiB < 250 MiB\n", processes, median(rss));
    std::printf("memory, PSS summed            %7.1f MiB < 250 MiB\n", median(pss));
    std::printf("memory, distinct pages        %7.1f MiB < 250 MiB\n", median(distinct));
    // The lines bench/run gathers into its table.
    std::printf("SUMMARY|window: start to first command|%.2f s|-|-|< 1.0 s|%s\n", median(startup_s),
                median(startup_s) < 1.0 ? "yes" : "no");
    std::printf("SUMMARY|window: resident memory, distinct pages (RSS summed %.0f, PSS %.0f MiB)|%.0f MiB|-|-|< 250 MiB|%s\n",
                median(rss), median(pss), median(distinct), median(distinct) < 250 ? "yes" : "no");
    return 0;
}
