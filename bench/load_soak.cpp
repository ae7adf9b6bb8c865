// bench_load: many installs and verifications at once under one shared limit,
// with pauses, resumes and cancels sent at random, for minutes (on demand).
//
// The dev service runs in this process with a shelf of generated games; a
// launcher core (real HTTP client, real files, real throttle) installs eight of
// them over and over (uninstalling after each success) while two threads
// verify two more installed games, damaging a file now and then so that the
// verification repairs it through the same throttle. A chaos thread pauses,
// resumes and cancels the installs at random. At the end it checks:
//   - no call hung: every command answered, and the last ones within a bound
//     after the chaos stopped;
//   - every job ended with a result (counted by code);
//   - the combined transfer rate stayed at the limit: the bytes that have come
//     through the shared throttle, sampled every 5 ms, give the busiest
//     one-second stretch / limit (the sum of the game-progress events is
//     printed beside it: each job reports at most every 200 ms, so that
//     figure is coarse and may read up to a fifth high);
//   - memory stayed flat: resident size at the end against a third of the way in.
// Exit status 0 when all of that holds.
//
//   bench_load [--seconds 300] [--mbps 200] [--installs 8] [--verifies 2] [--seed N] [--mib 24]
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "app/setup.h"
#include "auth/session.h"
#include "core/core.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "platform/memory/memory_credentials.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvane::Json;

namespace {

struct Options {
    int seconds = 300;
    unsigned mbps = 200;
    int installs = 8;
    int verifies = 2;
    unsigned seed = 0;
    int mib = 24;  // size of each game's archive
};

// ---- the shelf ----

// A stored archive of `mib` MiB of random files under "Game/", with its program.
void write_archive(const fs::path& file, int mib, std::mt19937_64& rng) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    std::vector<std::string> keep;  // libzip reads the buffers at zip_close
    const std::size_t piece = 512 * 1024;
    const int files = mib * 2;
    keep.reserve(files + 1);
    auto add = [&](const std::string& name, std::string bytes, bool program) {
        keep.push_back(std::move(bytes));
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) throw std::runtime_error("zip_file_add failed");
        zip_set_file_compression(z, idx, ZIP_CM_STORE, 0);
        zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, (program ? 0100755u : 0100644u) << 16);
    };
    add("Game/bin/game", "#!/bin/false\n", true);
    for (int i = 0; i < files; ++i) {
        std::string bytes(piece, '\0');
        for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            std::uint64_t v = rng();
            std::memcpy(bytes.data() + j, &v, 8);
        }
        add("Game/data/pack" + std::to_string(i / 10) + "/part" + std::to_string(i) + ".bin", std::move(bytes), false);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// ---- what the core tells the interface ----

// Sums the bytes the game-progress events report as transferred, with the
// instant each report arrived, for the combined rate.
class RateEvents : public orvane::platform::EventSink {
public:
    void emit(std::string_view name, const Json& payload) override {
        if (name != "game-progress") return;
        const std::string slug = payload.value("slug", "");
        const std::string phase = payload.value("phase", "");
        const std::uint64_t now = payload.value("downloaded", std::uint64_t{0});
        std::lock_guard lock(mu_);
        auto& last = last_[slug];
        if (phase == "downloading" && now > last.downloaded && last.downloading) {
            samples_.push_back({Clock::now(), now - last.downloaded});
            total_ += now - last.downloaded;
        }
        last.downloaded = now;
        last.downloading = phase == "downloading";
    }
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    std::vector<Sample> samples() const {
        std::lock_guard lock(mu_);
        return samples_;
    }
    std::uint64_t total() const {
        std::lock_guard lock(mu_);
        return total_;
    }

private:
    struct Last {
        std::uint64_t downloaded = 0;
        bool downloading = false;
    };
    mutable std::mutex mu_;
    std::map<std::string, Last> last_;
    std::vector<Sample> samples_;
    std::uint64_t total_ = 0;
};

class NoExit : public orvane::platform::ExitRequest {
public:
    void request_exit(int) override {}
};

// The busiest stretch of at least one second between deliveries, in bytes per
// second (the same measure as the throttle benchmark).
double busiest_second(std::vector<RateEvents::Sample> s) {
    if (s.empty()) return 0;
    std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    double best = 0;
    for (std::size_t lo = 0, hi = 0; lo < s.size(); ++lo) {
        std::uint64_t between = 0;
        hi = lo;
        while (hi + 1 < s.size() && s[hi].at - s[lo].at < 1s) between += s[++hi].bytes;
        if (s[hi].at - s[lo].at < 1s) break;
        best = std::max(best, between / std::chrono::duration<double>(s[hi].at - s[lo].at).count());
    }
    return best;
}

std::uint64_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// ---- calling commands ----

struct Calls {
    orvane::Core& core;
    std::atomic<int> outstanding{0};

    // Invokes and waits; "ok" or the error's code. A call that does not answer
    // within `bound` is reported as "HUNG" and left behind.
    std::string call(const std::string& name, const Json& args, std::chrono::seconds bound = 600s) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        ++outstanding;
        orvane::Bridge bridge(core);
        bridge.invoke(name, args, [this, promise](orvane::Outcome o) {
            std::string code = "ok";
            if (!o.ok) code = o.value.is_object() ? o.value.value("code", "?") : "refused";
            promise->set_value(code);
            --outstanding;
        });
        if (answer.wait_for(bound) != std::future_status::ready) return "HUNG";
        return answer.get();
    }
};

struct Tally {
    std::mutex mu;
    std::map<std::string, int> results;  // "game_install ok" -> count
    void add(const std::string& what, const std::string& code) {
        std::lock_guard lock(mu);
        ++results[what + " " + code];
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds") o.seconds = std::atoi(argv[i + 1]);
        else if (a == "--mbps") o.mbps = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--installs") o.installs = std::atoi(argv[i + 1]);
        else if (a == "--verifies") o.verifies = std::atoi(argv[i + 1]);
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--mib") o.mib = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.seed == 0) o.seed = std::random_device{}();
    std::printf("bench_load: %d s, %u Mbps shared, %d installs + %d verifications, %d MiB games, seed %u\n",
                o.seconds, o.mbps, o.installs, o.verifies, o.mib, o.seed);

    const fs::path work = fs::temp_directory_path() / ("orvane-load-" + std::to_string(::getpid()));
    fs::create_directories(work / "shelf");
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{work};

    std::mt19937_64 rng(o.seed);
    orvane::devservice::Options so;
    so.keep_alive_timeout_seconds = 1;
    orvane::devservice::DevService service(so);
    service.start();
    auto& shelf = service.state().games();
    std::vector<std::string> installing, verifying;
    for (int i = 0; i < o.installs + o.verifies; ++i) {
        const std::string slug = (i < o.installs ? "load-" : "check-") + std::to_string(i);
        const fs::path file = work / "shelf" / (slug + ".zip");
        write_archive(file, o.mib, rng);
        shelf.add_archive(slug, "1.0", file, "bin/game");
        (i < o.installs ? installing : verifying).push_back(slug);
    }

    orvane::AppConfig config;
    config.website = service.url();
    config.data_dir = work / "data" / "com.orvane.launcher";
    config.temp_dir = work / "tmp";
    fs::create_directories(config.temp_dir);
    auto events = std::make_shared<RateEvents>();
    auto platform = orvane::platform::system_platform(std::make_shared<orvane::platform::MemoryCredentialStore>(),
                                                      events, std::make_shared<NoExit>());
    orvane::Core core(std::move(config), std::move(platform));
    orvane::setup(core);
    orvane::store_token(core, service.state().open_session());
    orvane::save_profile(core, orvane::Profile{1001, "demo", {}, {}, {}}, true);

    Calls calls{core};
    Tally tally;
    const double limit = o.mbps * 1e6 / 8;
    if (calls.call("settings_set_download_limit", Json{{"mbps", o.mbps}}) != "ok") {
        std::fprintf(stderr, "could not set the limit\n");
        return 1;
    }
    if (std::string r = calls.call("games_list", Json::object()); r != "ok") {
        std::fprintf(stderr, "games_list: %s\n", r.c_str());
        return 1;
    }
    for (const auto& slug : verifying) {
        if (std::string r = calls.call("game_install", Json{{"slug", slug}}); r != "ok") {
            std::fprintf(stderr, "first install of %s: %s\n", slug.c_str(), r.c_str());
            return 1;
        }
    }

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(o.seconds);
    std::atomic<bool> stop{false};

    // The bytes delivered through the throttle, sampled every 5 ms until the
    // chaos stops (the room is taken now so that the samples do not count in
    // the memory figures).
    std::vector<RateEvents::Sample> passed;
    passed.reserve(static_cast<std::size_t>(o.seconds) * 200 + 1000);
    std::thread sampler([&] {
        std::uint64_t last = core.library.throttle.passed();
        for (auto next = Clock::now(); next < deadline; next += 5ms) {
            std::this_thread::sleep_until(next);
            const std::uint64_t now = core.library.throttle.passed();
            passed.push_back({Clock::now(), now - last});
            last = now;
        }
    });
    const std::uint64_t passed_before = core.library.throttle.passed();
    std::atomic<int> hung{0};
    std::vector<std::thread> workers;

    for (const auto& slug : installing) {
        workers.emplace_back([&, slug] {
            while (!stop) {
                std::string r = calls.call("game_install", Json{{"slug", slug}});
                tally.add("game_install", r);
                if (r == "HUNG") {
                    ++hung;
                    return;
                }
                if (r == "ok") tally.add("game_uninstall", calls.call("game_uninstall", Json{{"slug", slug}}));
            }
        });
    }
    for (std::size_t i = 0; i < verifying.size(); ++i) {
        workers.emplace_back([&, i] {
            const std::string slug = verifying[i];
            std::mt19937 local(o.seed + 17 * static_cast<unsigned>(i));
            const fs::path folder = core.config.data_dir / "games" / slug;
            while (!stop) {
                // Every other round damages one file so that the check repairs it.
                if (local() % 2 == 0) {
                    std::vector<fs::path> files;
                    for (const auto& e : fs::recursive_directory_iterator(folder))
                        if (e.is_regular_file() && e.path().extension() == ".bin") files.push_back(e.path());
                    if (!files.empty()) {
                        std::fstream f(files[local() % files.size()], std::ios::in | std::ios::out | std::ios::binary);
                        f.seekp(static_cast<std::streamoff>(local() % 4096));
                        f.put('\x5a');
                    }
                }
                std::string r = calls.call("game_verify", Json{{"slug", slug}});
                tally.add("game_verify", r);
                if (r == "HUNG") {
                    ++hung;
                    return;
                }
            }
        });
    }
    // Pauses, resumes and cancels at random; every pause is resumed within a few seconds.
    std::thread chaos([&] {
        std::mt19937 local(o.seed ^ 0x5eed);
        std::vector<std::pair<Clock::time_point, std::string>> paused;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + local() % 1800));
            const auto now = Clock::now();
            for (auto it = paused.begin(); it != paused.end();) {
                if (now >= it->first) {
                    tally.add("game_resume", calls.call("game_resume", Json{{"slug", it->second}}, 30s));
                    it = paused.erase(it);
                } else {
                    ++it;
                }
            }
            const std::string& slug = installing[local() % installing.size()];
            switch (local() % 4) {
                case 0:
                case 1: {
                    std::string r = calls.call("game_pause", Json{{"slug", slug}}, 30s);
                    tally.add("game_pause", r);
                    if (r == "ok") paused.emplace_back(now + std::chrono::milliseconds(500 + local() % 3000), slug);
                    break;
                }
                case 2:
                    tally.add("game_cancel", calls.call("game_cancel", Json{{"slug", slug}}, 30s));
                    break;
                default:
                    tally.add("downloads_pending", calls.call("downloads_pending", Json::object(), 30s));
            }
        }
        for (const auto& [at, slug] : paused) calls.call("game_resume", Json{{"slug", slug}}, 30s);
    });

    std::uint64_t rss_third = 0, rss_peak = 0;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        const std::uint64_t rss = resident_bytes();
        rss_peak = std::max(rss_peak, rss);
        if (rss_third == 0 && Clock::now() - start >= std::chrono::seconds(o.seconds) / 3) rss_third = rss;
    }
    chaos.join();
    sampler.join();
    const std::uint64_t passed_total = core.library.throttle.passed() - passed_before;
    stop = true;
    // The jobs still running finish on their own; cancel them so that the end is quick.
    for (const auto& slug : installing) calls.call("game_cancel", Json{{"slug", slug}}, 30s);
    const auto ending = Clock::now();
    for (auto& w : workers) w.join();
    const double ending_seconds = std::chrono::duration<double>(Clock::now() - ending).count();
    const std::uint64_t rss_end = resident_bytes();
    const double elapsed = std::chrono::duration<double>(ending - start).count();

    const double busiest = busiest_second(passed) / limit;
    const double busiest_events = busiest_second(events->samples()) / limit;
    const double average = passed_total / elapsed / limit;

    std::printf("\n%-28s %s\n", "call result", "count");
    int finished_jobs = 0;
    for (const auto& [what, n] : tally.results) {
        std::printf("%-28s %d\n", what.c_str(), n);
        if (what.rfind("game_install ", 0) == 0 || what.rfind("game_verify ", 0) == 0) finished_jobs += n;
    }
    std::printf("\njobs ended with a result     %d\n", finished_jobs);
    std::printf("calls that never answered    %d\n", hung.load());
    std::printf("last calls ended after stop  %.1f s\n", ending_seconds);
    std::printf("transferred                  %.1f MiB (%.2f x limit on average, pauses included)\n",
                passed_total / 1048576.0, average);
    std::printf("busiest second / limit       %.3f (target <= 1.05), delivered through the throttle\n", busiest);
    std::printf("  the same from the progress events (coarse): %.3f\n", busiest_events);
    std::printf("resident at 1/3, end, peak   %.1f / %.1f / %.1f MiB\n", rss_third / 1048576.0,
                rss_end / 1048576.0, rss_peak / 1048576.0);

    const bool flat = rss_third == 0 || rss_end <= rss_third + rss_third / 5 + 16 * 1048576ull;
    const bool ok = hung == 0 && finished_jobs > 0 && busiest <= 1.05 && flat;
    std::printf("\nverdict: %s\n", ok ? "PASS" : "FAIL");
    std::printf("SUMMARY|load: %d installs + %d verifications, %u Mbps, %d s|busiest second %.3f x limit, %d jobs, %d hung, RSS %.0f -> %.0f MiB|-|-|<= 1.05, 0 hung, flat|%s\n",
                o.installs, o.verifies, o.mbps, o.seconds, busiest, finished_jobs, hung.load(), rss_third / 1048576.0,
                rss_end / 1048576.0, ok ? "yes" : "no");
    service.stop();
    return ok ? 0 : 1;
}
