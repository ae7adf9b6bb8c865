#pragma once
// A game on a loopback download host: builds published as archives, a data
// folder with its install registry and manifest, and the sync run between
// them. Shared by the sync run's and game_verify's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "auth/session.h"
#include "zip/directory.h"
#include "delta/sync.h"
#include "platform/files.h"
#include "range_server.h"
#include "support/fakes.h"
#include "zip_kit.h"

#include "support/eventually.h"
#include "support/outcome.h"

namespace orvane::delta_test {

namespace fs = std::filesystem;

inline std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string text_of(std::size_t n, const std::string& word) {
    std::string s;
    while (s.size() < n) s += word + " " + std::to_string(s.size()) + "\n";
    return s.substr(0, n);
}

using testing::eventually;
using testing::outcome_of;

inline std::string unsupported(std::string_view reason) {
    return "delta_unsupported: This build can't be updated file by file (" + std::string(reason) + ").";
}

// A clock that moves one second at every reading, so every chunk is worth a
// progress event and nothing waits for real time.
struct SteppingClock {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(3600);
    SteadyNow fn() const {
        return [s = seconds] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds((*s)++); };
    }
};

struct Progress {
    std::string phase;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
};

struct SyncScene {
    RangeServer server;
    testing::TestCore t{server.url()};
    Core& core = *t.core;
    std::string slug = "my-game";
    std::string token = "secret-token";
    SteppingClock clock;

    SyncScene() { store_token(core, token); }

    // Puts an archive of `items` on the server; the Build points at it by a
    // path relative to the website.
    Build publish(const std::string& version, const std::vector<ZipItem>& items,
                  const std::string& executable = "bin/game") {
        const fs::path file = archive_path(version);
        write_libzip(file, items);
        return publish_bytes(version, read_file(file), executable);
    }
    Build publish_bytes(const std::string& version, std::string bytes, const std::string& executable = "bin/game") {
        const std::string path = "/builds/" + slug + "-" + version + ".zip";
        write_bytes(archive_path(version), bytes);
        server.put(path, std::move(bytes));
        return Build{version, path, std::nullopt, std::nullopt, executable};
    }
    fs::path archive_path(const std::string& version) const { return t.temp.path() / ("build-" + version + ".zip"); }

    // The archive's entries as the launcher reads them.
    std::vector<ArchiveEntry> directory(const std::string& version) const {
        LocalRanges local(archive_path(version));
        return read_archive_directory(local.fetcher());
    }
    ArchiveEntry entry(const std::string& version, const std::string& name) const {
        for (const auto& e : directory(version))
            if (e.name == name) return e;
        throw std::runtime_error("no entry " + name);
    }

    JobTiming timing() const { return JobTiming{clock.fn(), notifier_wait}; }

    SyncOutcome run(const Build& build, SyncMode mode = SyncMode::update) {
        InstallJob job;
        return run(build, mode, job);
    }
    SyncOutcome run(const Build& build, SyncMode mode, InstallJob& job, std::optional<JobTiming> own = {}) {
        return sync_run(core, slug, build, job, mode, own ? *own : timing());
    }

    fs::path install() const { return t.data_dir() / "games" / slug; }
    fs::path staging() const { return t.data_dir() / "games" / ("." + slug + ".patch"); }
    fs::path partial() const { return t.data_dir() / "games" / ("." + slug + ".download"); }
    std::string installed(const std::string& relative) const { return read_file(install() / relative); }

    // Ranges asked for from request `from` on that name byte positions (the
    // directory's tail reads are suffix ranges).
    std::vector<std::string> entry_ranges(std::size_t from = 0) const {
        std::vector<std::string> out;
        auto all = server.ranges();
        for (std::size_t i = from; i < all.size(); ++i)
            if (!all[i].starts_with("-")) out.push_back(all[i]);
        return out;
    }

    std::vector<Progress> progress(std::size_t from = 0) const {
        std::vector<Progress> out;
        auto events = t.events->events();
        for (std::size_t i = from; i < events.size(); ++i) {
            const Json& p = events[i].payload;
            out.push_back({p["phase"].get<std::string>(), p["downloaded"].get<std::uint64_t>(),
                           p["total"].is_null() ? std::nullopt : std::optional(p["total"].get<std::uint64_t>())});
        }
        return out;
    }
    std::vector<std::string> phases(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& p : progress(from))
            if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
        return out;
    }
};

inline std::string span(const ArchiveEntry& first, const ArchiveEntry& last) {
    return std::to_string(first.local_header_offset) + "-" + std::to_string(last.data_end - 1);
}

}  // namespace orvane::delta_test
