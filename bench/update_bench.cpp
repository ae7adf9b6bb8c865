// bench_update [--data DIR] [--runs N] [--no-tools]: what updating an installed
// game file by file costs next to installing the new build whole, on the
// reference builds A and B (B changes, adds and removes about 5 % of A's files).
//
// The dev service on loopback serves both archives as builds of one game and
// offers B; it counts the bytes it sends and the requests it answers. Per run:
//   update A -> B   build A laid down as installed (tree copied, manifest and
//                   registry entry as an install leaves them), then game_install:
//                   an installed game goes through the sync run in update mode
//   full install    no game installed, then game_install: the whole archive
//                   downloaded, SHA-256 checked, unpacked and put in place
//   curl + bsdtar   the standard tools getting B: curl -o, then bsdtar -xf,
//                   then sync (the launcher waits for the disk before it
//                   records the build)
// Each timed part starts with nothing left to write back (sync), and the
// update's time is split by its game-progress events into planning, download
// and commit. The first update's result is compared with build B's tree
// (diff -r) and its manifest with B's. After the table comes where the
// update's bytes go: the changed entries' own bytes, the largest of them, and
// what the grouping of neighbours adds.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "auth/session.h"
#include "base/url.h"
#include "zip/directory.h"
#include "delta/manifest.h"
#include "delta/plan.h"
#include "delta/range.h"
#include "delta/sync.h"
#include "devservice/games_catalogue.h"
#include "game_scene.h"
#include "games/install.h"
#include "games/install_unpack.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Transfer {
    std::uint64_t bytes = 0;
    std::size_t requests = 0;
    bool all_ranged = true;  // every request asked for a range and got 206
};

// What the service sent since its log was last cleared, once every answer has ended.
Transfer served(devservice::Catalogue& games) {
    const std::size_t count = games.downloads().size();
    if (!games.wait_finished(count, std::chrono::seconds(30)))
        throw std::runtime_error("the service's answers did not end");
    Transfer t;
    for (const auto& d : games.downloads()) {
        t.bytes += d.sent;
        ++t.requests;
        t.all_ranged = t.all_ranged && !d.range.empty() && d.status == 206;
    }
    return t;
}

struct Row {
    std::string name;
    std::vector<double> seconds;
    Transfer transfer;  // of the last run
};

// Where an update's bytes go: the entries it must fetch and how the gap rule
// groups them, from B's directory and A's manifest, as the sync run plans.
void explain(Core& core, const Build& build, const Manifest& old, std::uint64_t archive_size) {
    const auto url = resolve_website_url(core.config.website, build.download_url);
    const transfer::Source source(core.config, *url, transfer_session(core));
    const auto planned = plan_files(read_archive_directory(http_range_fetcher(source)), build.executable);
    std::vector<const PlannedFile*> fetch;
    for (const auto& f : planned) {
        auto it = old.files.find(f.path);
        if (it == old.files.end() || it->second != FileSum{f.entry.uncompressed_size, f.entry.crc32})
            fetch.push_back(&f);
    }
    std::sort(fetch.begin(), fetch.end(), [](const PlannedFile* a, const PlannedFile* b) {
        return a->entry.local_header_offset < b->entry.local_header_offset;
    });
    std::uint64_t own = 0, grouped = 0, last_end = 0;
    std::size_t groups = 0;
    const PlannedFile* largest = nullptr;
    auto span = [](const PlannedFile* f) { return f->entry.data_end - f->entry.local_header_offset; };
    for (const PlannedFile* f : fetch) {
        own += span(f);
        if (!largest || span(f) > span(largest)) largest = f;
        const auto& e = f->entry;
        if (groups > 0 && e.local_header_offset >= last_end && e.local_header_offset - last_end <= kGroupGap) {
            grouped += e.data_end - last_end;
        } else {
            ++groups;
            grouped += span(f);
        }
        last_end = e.data_end;
    }
    const auto pct = [&](std::uint64_t b) { return 100.0 * static_cast<double>(b) / static_cast<double>(archive_size); };
    std::printf("\nwhere the update's bytes go (B's directory against A's manifest):\n");
    std::printf("  entries to fetch: %zu of %zu, their own bytes %llu (%.2f %% of B's archive)\n", fetch.size(),
                planned.size(), static_cast<unsigned long long>(own), pct(own));
    if (largest)
        std::printf("  largest: %s, %llu bytes (%s, %.2f %%); all others together %llu bytes (%.2f %%)\n",
                    largest->path.c_str(), static_cast<unsigned long long>(span(largest)),
                    largest->entry.method == 8 ? "deflated" : "stored", pct(span(largest)),
                    static_cast<unsigned long long>(own - span(largest)), pct(own - span(largest)));
    std::printf("  grouping neighbours less than 256 KiB apart: %zu requests instead of %zu, %llu bytes more\n", groups,
                fetch.size(), static_cast<unsigned long long>(grouped - own));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const BenchArgs args = parse_args(argc, argv, 3);
        const fs::path tree_a = args.data / "src" / "A" / "Game", tree_b = args.data / "src" / "B" / "Game";
        const fs::path zip_a = args.data / "www" / "build-A.zip", zip_b = args.data / "www" / "build-B.zip";
        const std::uint64_t size_b = fs::file_size(zip_b);
        const std::string program = common_program(tree_a, tree_b);

        std::printf("setting up: serving %s and %s ...\n", zip_a.c_str(), zip_b.c_str());
        std::fflush(stdout);
        GameScene scene("bench-update", {{"A", zip_a}, {"B", zip_b}}, program);
        Core& core = scene.core();
        devservice::Catalogue& games = scene.service().state().games();
        if (scene.build().version != "B") throw std::runtime_error("the service does not offer build B");
        const Manifest manifest_b = build_manifest(zip_b, scene.build());
        const bool tools = args.tools && have_tool("curl") && have_tool("bsdtar");

        std::vector<Row> rows{{"update A -> B (file by file)", {}, {}}, {"full install of B (game_install)", {}, {}}};
        if (tools) rows.push_back({"curl -o + bsdtar -xf + sync of B", {}, {}});

        std::vector<double> stages[3];  // of the update: planning, download, commit and finishing
        for (int run = 0; run < args.runs; ++run) {
            std::printf("run %d of %d ...\n", run + 1, args.runs);
            std::fflush(stdout);
            // Update: build A as installed, then the same command a user runs.
            scene.install_copy(tree_a, zip_a, "A");
            ::sync();  // nothing written before is written back during the timing
            games.clear_downloads();
            scene.phases().clear();
            auto t = Clock::now();
            const InstalledGame updated = install_game(core, scene.slug());
            rows[0].seconds.push_back(seconds_since(t));
            {
                const auto downloading = scene.phases().first("downloading");
                const auto installing = scene.phases().first("installing");
                if (downloading && installing) {
                    stages[0].push_back(std::chrono::duration<double>(*downloading - t).count());
                    stages[1].push_back(std::chrono::duration<double>(*installing - *downloading).count());
                    stages[2].push_back(rows[0].seconds.back() - stages[0].back() - stages[1].back());
                }
            }
            rows[0].transfer = served(games);
            // A build that cannot be had file by file would have fallen back to
            // the whole archive without a word: that is not the figure sought.
            if (!rows[0].transfer.all_ranged) throw std::runtime_error("the update fell back to a full download");
            if (updated.version != "B") throw std::runtime_error("the update did not install build B");
            if (run == 0) {
                if (load_manifest(core.config, scene.slug()) != manifest_b)
                    throw std::runtime_error("the manifest after the update is not build B's");
                time_tool({"diff", "-r", "-q", "--no-dereference", scene.install_dir().string(), tree_b.string()});
                std::printf("  the updated tree equals build B's (diff -r)\n");
            }

            // Full install: nothing installed, the whole archive.
            scene.uninstall();
            ::sync();
            games.clear_downloads();
            t = Clock::now();
            install_game(core, scene.slug());
            rows[1].seconds.push_back(seconds_since(t));
            rows[1].transfer = served(games);
            scene.uninstall();

            if (tools) {
                const fs::path work = scene.scratch() / "tools";
                fs::create_directories(work / "unpacked");
                const auto url = resolve_website_url(core.config.website, scene.build().download_url);
                ::sync();
                games.clear_downloads();
                t = Clock::now();
                time_tool({"curl", "-s", "-f", "-o", (work / "B.zip").string(), "-H",
                           "Authorization: Bearer " + read_token(core), *url});
                time_tool({"bsdtar", "-xf", (work / "B.zip").string(), "-C", (work / "unpacked").string()});
                // The launcher records a build once its files are on the disk.
                time_tool({"sync"});
                rows[2].seconds.push_back(seconds_since(t));
                rows[2].transfer = served(games);
                fs::remove_all(work);
            }
        }

        std::printf("\nupdate of installed build A to build B (B's archive: %llu bytes); %d runs; loopback\n\n",
                    static_cast<unsigned long long>(size_b), args.runs);
        std::printf("| %-34s | %13s | %8s | %8s | %9s | %9s |\n", "what", "bytes sent", "% of B", "requests",
                    "median s", "fastest s");
        std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(15, '-').c_str(),
                    std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(11, '-').c_str());
        for (const auto& row : rows)
            std::printf("| %-34s | %13llu | %8.2f | %8zu | %9.3f | %9.3f |\n", row.name.c_str(),
                        static_cast<unsigned long long>(row.transfer.bytes),
                        100.0 * static_cast<double>(row.transfer.bytes) / static_cast<double>(size_b),
                        row.transfer.requests, median(row.seconds),
                        *std::min_element(row.seconds.begin(), row.seconds.end()));
        if (!stages[0].empty())
            std::printf("\nthe update's stages (medians): planning %.3f s, download %.3f s, commit, wait for the disk and finishing %.3f s\n",
                        median(stages[0]), median(stages[1]), median(stages[2]));

        const double bytes_share = static_cast<double>(rows[0].transfer.bytes) / static_cast<double>(size_b);
        const double time_share = median(rows[0].seconds) / median(rows[1].seconds);
        std::printf("\ntarget: bytes <= 2 %% of B's archive: %s (%.2f %%)\n", bytes_share <= 0.02 ? "met" : "MISSED",
                    100 * bytes_share);
        std::printf("target: wall time <= 0.1 x full install: %s (%.3f x)\n", time_share <= 0.1 ? "met" : "MISSED",
                    time_share);

        Build a = scene.build();
        a.version = "A";
        explain(core, scene.build(), build_manifest(zip_a, a), size_b);

        const double update_s = median(rows[0].seconds), full_s = median(rows[1].seconds);
        std::printf("\nSUMMARY|update A -> B: bytes sent|%llu (%.2f %% of B)|full install %llu|%.3f x|<= 2 %% of B|%s\n",
                    static_cast<unsigned long long>(rows[0].transfer.bytes), 100 * bytes_share,
                    static_cast<unsigned long long>(rows[1].transfer.bytes), bytes_share,
                    bytes_share <= 0.02 ? "yes" : "no");
        char standard[64] = "";
        if (tools) std::snprintf(standard, sizeof standard, ", curl + bsdtar + sync %.3f s", median(rows[2].seconds));
        std::printf("SUMMARY|update A -> B: wall time (%zu requests)|%.3f s|full install %.3f s%s|%.3f x|<= 0.1 x full install|%s\n",
                    rows[0].transfer.requests, update_s, full_s, standard, time_share, time_share <= 0.1 ? "yes" : "no");
        return 0;
    } catch (const UserError& e) {
        std::fprintf(stderr, "bench_update: %s: %s\n", std::string(e.code_text()).c_str(), e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_update: %s\n", e.what());
        return 1;
    }
}
