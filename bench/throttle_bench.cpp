// How closely the shared throttle holds transfers to the limit.
//
// For 1, 4 and 16 simulated transfers (16 KiB chunks through Throttle::wait, no
// network) at 10, 100 and 1000 Mbps, prints the combined rate over the run and
// the busiest one-second window, both divided by the limit. Next to them, the
// standard tool doing the same work: curl --limit-rate fetching from a loopback
// server for the same time, sampled the same way.
//
//   bench_throttle [--seconds N] [--no-curl]
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "throttle/throttle.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
};

struct Figures {
    double average;  // combined rate / limit
    double busiest;  // largest one-second window / limit
};

// The busiest second: for every sample, the rate from it to the first sample at
// least one second later (bytes delivered after it, over the time between them).
// Measured between deliveries, so a pacer that is exact reads 1.0 whatever its
// chunk size, where counting whole chunks in a fixed window would read one
// chunk high.
Figures figures(std::vector<Sample> samples, Clock::time_point start, Clock::time_point end, double limit) {
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
    std::uint64_t total = 0;
    for (const auto& s : samples) total += s.bytes;
    double best = 0;
    std::uint64_t between = 0;  // bytes of samples (lo, hi]
    std::size_t hi = 0;
    for (std::size_t lo = 0; lo < samples.size(); ++lo) {
        if (lo > 0 && hi >= lo) between -= samples[lo].bytes;
        if (hi < lo) hi = lo, between = 0;
        while (hi + 1 < samples.size() && samples[hi].at - samples[lo].at < 1s) between += samples[++hi].bytes;
        if (samples[hi].at - samples[lo].at < 1s) break;
        const double seconds = std::chrono::duration<double>(samples[hi].at - samples[lo].at).count();
        best = std::max(best, static_cast<double>(between) / seconds);
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    return {static_cast<double>(total) / seconds / limit, best / limit};
}

Figures run_throttle(int transfers, std::uint32_t mbps, std::chrono::seconds length) {
    orvane::Throttle throttle;
    throttle.set_limit(mbps);
    constexpr std::uint64_t chunk = 16 * 1024;
    std::vector<std::vector<Sample>> per(transfers);
    const auto start = Clock::now();
    const auto end = start + length;
    std::vector<std::thread> threads;
    for (int i = 0; i < transfers; ++i)
        threads.emplace_back([&, i] {
            auto& mine = per[i];
            mine.reserve(1 << 20);
            // A source faster than the limit: the next chunk is there as soon as
            // the previous one has been let through.
            auto arrived = Clock::now();
            while (arrived < end) {
                arrived = throttle.wait(chunk, arrived);
                const auto now = Clock::now();
                if (now >= end) break;
                mine.push_back({now, chunk});
            }
        });
    for (auto& t : threads) t.join();
    std::vector<Sample> all;
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    return figures(std::move(all), start, end, static_cast<double>(mbps) * 125000.0);
}

// curl --limit-rate against an endless body on loopback; the output file's size
// is sampled every 5 ms.
std::optional<Figures> run_curl(std::uint32_t mbps, std::chrono::seconds length) {
    if (system("command -v curl >/dev/null 2>&1") != 0) return std::nullopt;
    httplib::Server server;
    static const std::string block(1 << 16, 'x');
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            return sink.write(block.data(), block.size());
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    char out[] = "/tmp/orvane-bench-curl-XXXXXX";
    int fd = mkstemp(out);
    close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/endless";
    const std::string rate = std::to_string(static_cast<std::uint64_t>(mbps) * 125000);
    const std::string max_time = std::to_string(length.count() + 1);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", out, "--limit-rate", rate.c_str(), "--max-time", max_time.c_str(),
               url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<Sample> samples;
    std::uint64_t last = 0;
    // Measure from the first byte, as the throttle runs measure from their first booking.
    Clock::time_point start{};
    while (true) {
        struct stat st {};
        if (stat(out, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > last) {
            const auto now = Clock::now();
            if (start == Clock::time_point{}) start = now;
            else samples.push_back({now, static_cast<std::uint64_t>(st.st_size) - last});
            last = static_cast<std::uint64_t>(st.st_size);
        }
        if (start != Clock::time_point{} && Clock::now() - start >= length) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    const auto end = start + length;
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    server.stop();
    serving.join();
    unlink(out);
    if (start == Clock::time_point{}) return std::nullopt;
    return figures(std::move(samples), start, end, static_cast<double>(mbps) * 125000.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::seconds length = 10s;
    bool with_curl = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) length = std::chrono::seconds(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-curl")) with_curl = false;
    }
    std::printf("Throttle: achieved rate / limit over %llds (average) and busiest 1 s window / limit\n",
                static_cast<long long>(length.count()));
    std::printf("%-10s %-10s %-10s %-10s | %-22s %-10s\n", "limit", "transfers", "average", "busiest",
                "curl --limit-rate (1)", "busiest");
    for (std::uint32_t mbps : {10u, 100u, 1000u}) {
        std::optional<Figures> curl;
        if (with_curl) curl = run_curl(mbps, length);
        for (int transfers : {1, 4, 16}) {
            auto f = run_throttle(transfers, mbps, length);
            char curl_avg[32] = "-", curl_busy[32] = "-";
            if (curl && transfers == 1) {
                std::snprintf(curl_avg, sizeof curl_avg, "%.4f", curl->average);
                std::snprintf(curl_busy, sizeof curl_busy, "%.4f", curl->busiest);
            }
            std::printf("%-10s %-10d %-10.4f %-10.4f | %-22s %-10s\n", (std::to_string(mbps) + " Mbps").c_str(),
                        transfers, f.average, f.busiest, curl_avg, curl_busy);
            std::fflush(stdout);
        }
    }
    return 0;
}
