// bench_download: the download engine on the reference builds, served by the
// dev service on loopback with the bearer token and ranges, next to the
// standard tools fetching the same URL with the same Authorization header.
//
// Throughput: download_archive (the install's download stage, no limit) on
// build A, run in a child process so that its peak memory (ru_maxrss from
// wait4) is the back end's own and none of this program's; beside it `curl -o
// FILE URL` and `curl URL | tee FILE | openssl dgst -sha256`. Every run starts
// a process and ends when it has exited; medians over --runs.
//
// Limit accuracy: at 10 and 80 Mbps for --seconds, one transfer and two at
// once (two jobs on the one throttle; two curls at half the limit each; one
// aria2c with its overall limit), the growing output files are
// sampled every 2 ms from the first byte. Printed: rate over the run / limit,
// and the busiest stretch of at least one second after the first second /
// limit, measured between deliveries as bench_throttle does. Then the limit is
// changed in the middle of an engine run (10 -> 80 and 80 -> 10 Mbps) and the
// time until the rate follows is printed.
//
//   bench_download [--data DIR] [--runs N] [--seconds S] [--only throughput|limits] [--no-tools]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.h"
#include "base/user_error.h"
#include "core/job.h"
#include "devservice/games_catalogue.h"
#include "game_scene.h"
#include "games/download.h"
#include "platform/memory/memory_credentials.h"

extern char** environ;

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    fs::path data = fs::path(ORVANE_SOURCE_DIR) / "build" / "bench-data";
    int runs = 5;
    std::chrono::seconds length = 20s;
    bool throughput = true, limits = true, tools = true;
};

[[noreturn]] void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--data DIR] [--runs N] [--seconds S] [--only throughput|limits] [--no-tools]\n", self);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--data" && more) o.data = argv[++i];
        else if (a == "--runs" && more) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && more) o.length = std::chrono::seconds(std::max(3, std::atoi(argv[++i])));
        else if (a == "--only" && more) {
            const std::string part = argv[++i];
            if (part != "throughput" && part != "limits") usage(argv[0]);
            o.throughput = part == "throughput";
            o.limits = part == "limits";
        } else if (a == "--no-tools") o.tools = false;
        else usage(argv[0]);
    }
    if (!fs::exists(o.data / "www" / "build-A.zip") || !fs::exists(o.data / "www" / "rate-256M.bin"))
        throw std::runtime_error(o.data.string() + " holds no reference builds (see /work/shared/bench-data)");
    return o;
}

// ---------------------------------------------------------------------------
// The engine alone in a process of its own.

// argv: --engine-child WEBSITE URL TOKEN SIZE SHA256 DIR. A core in DIR with
// the token in a memory store downloads the archive as the install would.
int engine_child(char** argv) {
    const std::string website = argv[2], url = argv[3], token = argv[4];
    const std::uint64_t size = std::strtoull(argv[5], nullptr, 10);
    const std::string sha256 = argv[6];
    const fs::path dir = argv[7];
    AppConfig config;
    config.website = website;
    config.data_dir = dir / "data";
    config.temp_dir = dir / "tmp";
    platform::Platform p;
    p.credentials = std::make_shared<platform::MemoryCredentialStore>();
    Core core(std::move(config), std::move(p));
    try {
        store_token(core, token);
        InstallJob job;
        const auto got = download_archive(core, "bench-a", Build{"A", url, size, sha256, "Game/run"}, job);
        if (got.size != size) throw std::runtime_error("short archive");
    } catch (const UserError& e) {
        std::fprintf(stderr, "engine: %s: %s\n", std::string(e.code_text()).c_str(), e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine: %s\n", e.what());
        return 1;
    }
    return 0;
}

// argv: --measure RESULT PROG ARGS... Runs PROG and writes its peak resident
// set in KiB to RESULT. The measure needs a small process between this program
// and PROG: Linux carries the high-water mark of the memory an exec replaces
// into the new program's ru_maxrss, so PROG spawned straight from this large
// process would report this process's size. Here PROG inherits only the mark
// of this freshly started measuring process (printed as the floor).
int measure_child(char** argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        ::execvp(argv[3], argv + 3);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 126;
    if (FILE* f = std::fopen(argv[2], "w")) {
        const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        std::fprintf(f, "%ld %.3f\n", usage.ru_maxrss, secs(usage.ru_utime) + secs(usage.ru_stime));
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

struct Finished {
    double seconds = 0;
    double peak_mib = 0;  // the process's own peak resident set (ru_maxrss)
    double cpu = 0;       // user + system seconds of the process and its children
    double server_cpu = 0;  // of this process meanwhile: the dev service serving it
};

double own_cpu() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

pid_t spawn(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Runs to the end under --measure; throws when the program fails.
Finished run_timed(const std::vector<std::string>& args) {
    char result[] = "/tmp/orvane-bench-rss-XXXXXX";
    const int fd = ::mkstemp(result);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    ::close(fd);
    std::vector<std::string> measured = {"/proc/self/exe", "--measure", result};
    measured.insert(measured.end(), args.begin(), args.end());
    const double cpu_before = own_cpu();
    const auto start = Clock::now();
    const pid_t pid = spawn(measured);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long kib = 0;
    double cpu = 0;
    if (FILE* f = std::fopen(result, "r")) {
        if (std::fscanf(f, "%ld %lf", &kib, &cpu) != 2) kib = 0;
        std::fclose(f);
    }
    ::unlink(result);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args.front() + " failed");
    return {seconds, static_cast<double>(kib) / 1024.0, cpu, own_cpu() - cpu_before};
}

std::uint64_t size_on_disk(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void throughput(GameScene& scene, const Options& o) {
    const Build& b = scene.build();
    const std::uint64_t size = *b.size;
    const std::string url = b.download_url;
    const std::string token = scene.service().state().open_session();
    const std::string auth = "Authorization: Bearer " + token;
    Scratch scratch;
    const fs::path out = scratch.path() / "out.zip";
    const fs::path engine_dir = scratch.path() / "engine";
    const fs::path engine_archive = engine_dir / "data" / "games" / ".bench-a.download" / "build.zip";

    struct Row {
        const char* name;
        std::function<Finished()> run;
        std::vector<double> seconds = {}, peak = {}, cpu = {}, server = {};
    };
    std::vector<Row> rows;
    rows.push_back({"engine (download + SHA-256 + write)", [&] {
                        auto f = run_timed({"/proc/self/exe", "--engine-child", scene.service().url(), url, token,
                                            std::to_string(size), *b.sha256, engine_dir.string()});
                        if (size_on_disk(engine_archive) != size) throw std::runtime_error("engine: wrong size");
                        fs::remove_all(engine_dir);
                        return f;
                    }});
    if (o.tools) {
        rows.push_back({"curl -o FILE", [&] {
                            auto f = run_timed({"curl", "-s", "-f", "-H", auth, "-o", out.string(), url});
                            if (size_on_disk(out) != size) throw std::runtime_error("curl: wrong size");
                            fs::remove(out);
                            return f;
                        }});
        rows.push_back({"curl | tee FILE | openssl dgst -sha256", [&] {
                            auto f = run_timed({"bash", "-c",
                                                "set -o pipefail; curl -s -f -H \"$1\" \"$2\" | tee \"$3\" "
                                                "| openssl dgst -sha256 >/dev/null",
                                                "bash", auth, url, out.string()});
                            if (size_on_disk(out) != size) throw std::runtime_error("pipeline: wrong size");
                            fs::remove(out);
                            return f;
                        }});
    }
    // One unmeasured fetch, so every measured run reads build A from the page cache alike.
    rows[rows.size() > 1 ? 1 : 0].run();
    for (int r = 0; r < o.runs; ++r)
        for (auto& row : rows) {
            auto f = row.run();
            row.seconds.push_back(f.seconds);
            row.peak.push_back(f.peak_mib);
            row.cpu.push_back(f.cpu);
            row.server.push_back(f.server_cpu);
        }

    std::printf("Throughput: build-A.zip, %llu bytes, from the dev service on loopback; median of %d runs\n",
                static_cast<unsigned long long>(size), o.runs);
    std::printf("%-40s %8s %8s %9s %9s %7s %7s   %s\n", "", "wall s", "best s", "MB/s", "peak MiB", "cpu s",
                "server", "runs (s)");
    for (const auto& row : rows) {
        const double s = median(row.seconds);
        std::string all;
        for (double x : row.seconds) {
            char one[32];
            std::snprintf(one, sizeof one, " %.3f", x);
            all += one;
        }
        std::printf("%-40s %8.3f %8.3f %9.1f %9.1f %7.3f %7.3f  %s\n", row.name, s,
                    *std::min_element(row.seconds.begin(), row.seconds.end()), static_cast<double>(size) / s / 1e6,
                    *std::max_element(row.peak.begin(), row.peak.end()), median(row.cpu), median(row.server),
                    all.c_str());
    }
    auto best = [](const Row& r) { return *std::min_element(r.seconds.begin(), r.seconds.end()); };
    if (rows.size() > 1)
        std::printf("engine / curl -o: %.3f median, %.3f best (target <= 1.10); engine peak memory %.1f MiB "
                    "(target < 32)\n",
                    median(rows[0].seconds) / median(rows[1].seconds), best(rows[0]) / best(rows[1]),
                    *std::max_element(rows[0].peak.begin(), rows[0].peak.end()));
    if (rows.size() > 1) {
        const double ratio = median(rows[0].seconds) / median(rows[1].seconds);
        const double peak = *std::max_element(rows[0].peak.begin(), rows[0].peak.end());
        std::printf("SUMMARY|download build A (+ SHA-256 + write)|%.2f s, peak %.1f MiB|curl -o %.2f s%s|%.2f x|<= 1.10 x curl -o, < 32 MiB|%s\n",
                    median(rows[0].seconds), peak, median(rows[1].seconds),
                    rows.size() > 2 ? (", curl + tee + openssl dgst " + std::to_string(median(rows[2].seconds)).substr(0, 5) + " s").c_str() : "",
                    ratio, ratio <= 1.10 && peak < 32 ? "yes" : "no");
    }
    std::printf("(peak MiB: ru_maxrss of the process, for the pipeline of its largest process; floor of the "
                "measure: %.1f MiB. cpu s: user + system time of the process and its children, median; server: "
                "the dev service's, median)\n\n",
                run_timed({"true"}).peak_mib);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Limit accuracy, sampled from the growing output files.

struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
};

struct Samples {
    std::vector<Sample> list;  // growth after the first byte
    Clock::time_point start{};
    bool started() const { return start != Clock::time_point{}; }
};

// Samples the combined size of `files` every 2 ms from the first byte for
// `length`; `tick` runs after every sample with the time since the first byte.
Samples sample_files(const std::vector<fs::path>& files, std::chrono::seconds length,
                     const std::function<bool()>& still_running,
                     const std::function<void(Clock::duration)>& tick = {}) {
    Samples s;
    std::uint64_t last = 0;
    const auto give_up = Clock::now() + 30s;  // no first byte at all
    for (;;) {
        std::uint64_t now_size = 0;
        for (const auto& f : files) now_size += size_on_disk(f);
        const auto now = Clock::now();
        if (now_size > last) {
            if (!s.started()) s.start = now;
            else if (now - s.start <= length) s.list.push_back({now, now_size - last});
            last = now_size;
        }
        if (s.started() && now - s.start >= length) break;
        if (!s.started() && now > give_up) break;
        if (!still_running()) break;
        if (tick && s.started()) tick(now - s.start);
        std::this_thread::sleep_for(2ms);
    }
    return s;
}

struct Figures {
    double average = 0;  // bytes over the run / length / limit
    double busiest = 0;  // the busiest stretch of at least one second after the first / limit
};

// The busiest stretch: from every sample after the first second, the rate to
// the first sample at least one second later (bytes delivered after it, over
// the time between them), the same measure as bench_throttle's, so an exact
// pacer reads 1.0 whatever its chunk size.
double busiest_rate(const std::vector<Sample>& samples, Clock::time_point from) {
    double best = 0;
    std::size_t hi = 0;
    std::uint64_t between = 0;  // bytes of samples (lo, hi]
    for (std::size_t lo = 0; lo < samples.size(); ++lo) {
        if (hi > lo) between -= samples[lo].bytes;
        else hi = lo, between = 0;
        if (samples[lo].at < from) continue;
        while (hi + 1 < samples.size() && samples[hi].at - samples[lo].at < 1s) between += samples[++hi].bytes;
        if (samples[hi].at - samples[lo].at < 1s) break;
        best = std::max(best, static_cast<double>(between) /
                                  std::chrono::duration<double>(samples[hi].at - samples[lo].at).count());
    }
    return best;
}

Figures figures(const Samples& s, std::chrono::seconds length, double limit) {
    if (!s.started()) return {};
    std::uint64_t total = 0;
    for (const auto& x : s.list) total += x.bytes;
    const double seconds = std::chrono::duration<double>(length).count();
    return {static_cast<double>(total) / seconds / limit, busiest_rate(s.list, s.start + 1s) / limit};
}

// The rate between the deliveries in [from, from + span], or 0 with fewer than
// two; `first` is set to the first of them.
double rate_within(const std::vector<Sample>& samples, Clock::time_point from, Clock::duration span,
                   Clock::time_point* first_at = nullptr) {
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].at < from) continue;
        if (samples[i].at > from + span) break;
        if (!first) first = i;
        last = i;
    }
    if (!first || *last == *first) return 0;
    if (first_at) *first_at = samples[*first].at;
    std::uint64_t bytes = 0;
    for (std::size_t i = *first + 1; i <= *last; ++i) bytes += samples[i].bytes;
    return static_cast<double>(bytes) /
           std::chrono::duration<double>(samples[*last].at - samples[*first].at).count();
}

constexpr double bytes_per_second(std::uint32_t mbps) { return static_cast<double>(mbps) * 125000.0; }

struct RateFiles {
    std::vector<Build> builds;  // one per transfer, each its own slug
    std::vector<std::string> slugs, urls;
};

// The engine with `transfers` jobs at once on the scene's core and its one
// throttle, cancelled after `length`. `change` switches the limit that long
// after the first byte and returns the instant it did.
Samples run_engine(GameScene& scene, const RateFiles& rf, int transfers, std::uint32_t mbps,
                   std::chrono::seconds length, std::optional<std::pair<Clock::duration, std::uint32_t>> change = {},
                   Clock::time_point* changed_at = nullptr) {
    Core& core = scene.core();
    core.library.throttle.set_limit(mbps);
    std::vector<std::unique_ptr<InstallJob>> jobs;
    std::vector<std::thread> threads;
    std::vector<fs::path> files;
    std::atomic<int> running{transfers};
    for (int i = 0; i < transfers; ++i) {
        const fs::path dir = core.config.data_dir / "games" / ("." + rf.slugs[i] + ".download");
        fs::remove_all(dir);
        files.push_back(dir / "build.zip");
        jobs.push_back(std::make_unique<InstallJob>());
    }
    for (int i = 0; i < transfers; ++i) {
        const std::string& slug = rf.slugs[i];
        threads.emplace_back([&, i, slug] {
            try {
                download_archive(core, slug, rf.builds[i], *jobs[i]);
            } catch (const UserError& e) {
                if (e.code() != ErrorCode::cancelled) std::fprintf(stderr, "engine: %s\n", e.message().c_str());
            }
            --running;
        });
    }
    bool switched = false;
    auto s = sample_files(files, length, [&] { return running > 0; }, [&](Clock::duration since) {
        if (change && !switched && since >= change->first) {
            core.library.throttle.set_limit(change->second);
            if (changed_at) *changed_at = Clock::now();
            switched = true;
        }
    });
    for (auto& j : jobs) {
        j->cancelled = true;
        j->notifier.notify();
    }
    for (auto& t : threads) t.join();
    core.library.throttle.set_limit(0);
    for (const auto& f : files) fs::remove_all(f.parent_path());
    return s;
}

// Standard tools, each in a process of its own, stopped after `length` from
// the first byte.
Samples run_tools(const std::vector<std::vector<std::string>>& commands, const std::vector<fs::path>& files,
                  std::chrono::seconds length) {
    for (const auto& f : files) fs::remove(f);
    std::vector<pid_t> pids;
    for (const auto& args : commands) pids.push_back(spawn(args, true));
    auto s = sample_files(files, length, [&] {
        bool any = false;
        for (auto& pid : pids) {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
            any |= pid > 0;
        }
        return any;
    });
    for (auto pid : pids)
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    for (const auto& f : files) fs::remove(f);
    return s;
}

void limits(GameScene& scene, const Options& o) {
    std::vector<std::string> summaries;  // for bench/run's table, printed at the end
    const fs::path rate_file = o.data / "www" / "rate-256M.bin";
    auto& games = scene.service().state().games();
    RateFiles rf;
    for (const char* slug : {"rate-a", "rate-b"}) {
        // A version per slug gives the two URLs different file names for aria2c.
        auto a = games.add_archive(slug, std::string(1, slug[5]), rate_file, "run");
        rf.slugs.push_back(slug);
        rf.urls.push_back(scene.service().url() + a.path);
        rf.builds.push_back(Build{a.version, rf.urls.back(), a.size, a.sha256, "run"});
    }
    const std::uint64_t file_bytes = fs::file_size(rate_file);
    const std::string auth = "Authorization: Bearer " + scene.service().state().open_session();
    Scratch scratch;
    const bool curl = o.tools && have_tool("curl"), aria2c = o.tools && have_tool("aria2c");

    std::printf("Limit accuracy: rate-256M.bin from the dev service, %llds from the first byte, output files "
                "sampled every 2 ms\n",
                static_cast<long long>(o.length.count()));
    std::printf("average = bytes over the run / limit; busiest = busiest stretch of >= 1 s after the first "
                "second / limit ('-': no such stretch, the transfer stalled)\n");
    std::printf("two transfers: two engine jobs on the one throttle; two curls at half the limit each; one aria2c "
                "with --max-overall-download-limit\n");
    std::printf("%-9s %-10s | %-8s %-8s | %-8s %-8s | %-8s %-8s\n", "limit", "transfers", "engine", "busiest",
                "curl", "busiest", "aria2c", "busiest");
    auto cell = [](const std::optional<Figures>& f, bool busiest) {
        char buf[32] = "-";
        if (f && !(busiest && !f->busiest)) std::snprintf(buf, sizeof buf, "%.4f", busiest ? f->busiest : f->average);
        return std::string(buf);
    };
    for (std::uint32_t mbps : {10u, 80u}) {
        const double limit = bytes_per_second(mbps);
        for (int transfers : {1, 2}) {
            if (limit * static_cast<double>(o.length.count()) / transfers > static_cast<double>(file_bytes))
                std::printf("(note: %d s at %u Mbps runs past the end of the file)\n",
                            static_cast<int>(o.length.count()), mbps);
            const Figures engine = figures(run_engine(scene, rf, transfers, mbps, o.length), o.length, limit);
            std::optional<Figures> by_curl, by_aria2c;
            std::vector<fs::path> outs;
            for (int i = 0; i < transfers; ++i) outs.push_back(scratch.path() / (std::string(1, 'a' + i) + ".zip"));
            if (curl) {
                // curl's limit holds for one transfer: two at once are two curls at half the limit each.
                const std::string rate = std::to_string(static_cast<std::uint64_t>(limit / transfers));
                std::vector<std::vector<std::string>> commands;
                for (int i = 0; i < transfers; ++i)
                    commands.push_back({"curl", "-s", "--limit-rate", rate, "-H", auth, "-o", outs[i].string(),
                                        rf.urls[i]});
                by_curl = figures(run_tools(commands, outs, o.length), o.length, limit);
            }
            if (aria2c) {
                const std::string rate = std::to_string(static_cast<std::uint64_t>(limit));
                // No disk cache and no preallocation, so the file grows as bytes arrive.
                std::vector<std::string> args = {"aria2c", "-q", "--file-allocation=none", "--disk-cache=0",
                                                 "--allow-overwrite=true", "--auto-file-renaming=false",
                                                 "--console-log-level=error", "--header=" + auth,
                                                 "-d", scratch.path().string(), "-x1", "-s1"};
                if (transfers > 1) args.insert(args.end(), {"-Z", "-j2", "--max-overall-download-limit=" + rate});
                else args.push_back("--max-download-limit=" + rate);
                for (int i = 0; i < transfers; ++i) args.push_back(rf.urls[i]);
                std::vector<fs::path> named;  // aria2c names files after the URL: a.zip, b.zip
                for (int i = 0; i < transfers; ++i) named.push_back(scratch.path() / (rf.builds[i].version + ".zip"));
                by_aria2c = figures(run_tools({args}, named, o.length), o.length, limit);
            }
            std::printf("%-9s %-10d | %-8s %-8s | %-8s %-8s | %-8s %-8s\n", (std::to_string(mbps) + " Mbps").c_str(),
                        transfers, cell(engine, false).c_str(), cell(engine, true).c_str(), cell(by_curl, false).c_str(),
                        cell(by_curl, true).c_str(), cell(by_aria2c, false).c_str(), cell(by_aria2c, true).c_str());
            summaries.push_back("SUMMARY|limit " + std::to_string(mbps) + " Mbps, " + std::to_string(transfers) +
                                " transfer" + (transfers > 1 ? "s" : "") + ": average / busiest second|" +
                                cell(engine, false) + " / " + cell(engine, true) + "|curl " + cell(by_curl, false) +
                                " / " + cell(by_curl, true) + ", aria2c " + cell(by_aria2c, false) + " / " +
                                cell(by_aria2c, true) + "|-|0.98-1.02 / <= 1.05|" +
                                (engine.average >= 0.98 && engine.average <= 1.02 && engine.busiest > 0 &&
                                         engine.busiest <= 1.05
                                     ? "yes"
                                     : "no"));
            std::fflush(stdout);
        }
    }

    // A change in the middle of a run: how long after set_limit the file
    // grows at the new limit: the first delivery from which the rate over the
    // next half second is within 5 % of it.
    std::printf("Limit change in the middle of one engine transfer (from set_limit to the first delivery from "
                "which the next 0.5 s run within 5 %% of the new limit):\n");
    for (auto [from, to] : {std::pair{10u, 80u}, std::pair{80u, 10u}}) {
        Clock::time_point at{};
        const auto half = std::chrono::duration_cast<Clock::duration>(o.length) / 2;
        const Samples s = run_engine(scene, rf, 1, from, o.length, std::pair{half, to}, &at);
        std::optional<double> after;
        for (auto d = 0ms; d <= 5000ms && at != Clock::time_point{}; d += 2ms) {
            Clock::time_point first{};
            const double r = rate_within(s.list, at + d, 500ms, &first) / bytes_per_second(to);
            if (r >= 0.95 && r <= 1.05) {
                after = std::chrono::duration<double>(first - at).count();
                break;
            }
        }
        // How the run went on after it settled, as a check that it stays there.
        const double rest = at == Clock::time_point{} ? 0 : rate_within(s.list, at + 1s, 3s) / bytes_per_second(to);
        summaries.push_back("SUMMARY|limit change " + std::to_string(from) + " -> " + std::to_string(to) +
                            " Mbps applied after|" + (after ? std::to_string(*after).substr(0, 5) + " s" : "> 5 s") +
                            "|-|-|<= 1 s|" + (after && *after <= 1.0 ? "yes" : "no"));
        if (after)
            std::printf("  %u -> %u Mbps: follows after %.3f s (target <= 1 s); rate / new limit over the 3 s after "
                        "the first second: %.4f\n",
                        from, to, *after, rest);
        else
            std::printf("  %u -> %u Mbps: did not follow within 5 s; rate / new limit from 1 s to 4 s after: %.4f\n",
                        from, to, rest);
        std::fflush(stdout);
    }
    for (const auto& line : summaries) std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace orvane::bench

int main(int argc, char** argv) {
    using namespace orvane::bench;
    if (argc == 8 && std::strcmp(argv[1], "--engine-child") == 0) return engine_child(argv);
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure_child(argv);
    try {
        const Options o = parse(argc, argv);
        GameScene scene("bench-a", {{"A", o.data / "www" / "build-A.zip"}}, "Game/run");
        if (o.throughput) throughput(scene, o);
        if (o.limits) limits(scene, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.what());
        return 1;
    }
    return 0;
}
