// bench_verify [--data DIR] [--runs N] [--no-tools]: how fast game_verify checks
// an intact installed game, here build A of the reference builds (2,006 files,
// 1.45 GiB), read from the page cache.
//
// The installed copy is laid down once in a scratch folder (the tree copied,
// the manifest made from build A's directory by the install's planning rules)
// and read once before timing, so every figure is taken on cached files. Per
// run, in turn:
//   game_verify      the whole command against the dev service on loopback:
//                    the archive's directory by ranged reads, planning, the
//                    local check reading and CRC-checking every file
//   local check      check_local_files in verify mode alone, same planned files
//   zlib crc32       the same read loop (1 MiB blocks) with zlib's CRC-32
//   cat              cat of every file to /dev/null: reading alone
//   rhash --crc32    rhash --crc32 -r of the tree
// Medians (and the fastest run) over the runs; GB/s over the tree's bytes.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "auth/session.h"
#include "base/url.h"
#include "zip/directory.h"
#include "delta/local_check.h"
#include "delta/manifest.h"
#include "delta/plan.h"
#include "delta/range.h"
#include "delta/verify.h"
#include "game_scene.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

// The reference: the read loop of the local check with zlib's table CRC-32.
std::uint32_t zlib_tree_crc(const std::vector<fs::path>& files, char* buffer) {
    std::uint32_t all = 0;
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + f.string());
        uLong crc = crc32(0L, Z_NULL, 0);
        ssize_t n;
        while ((n = ::read(fd, buffer, kCheckBlock)) > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
        ::close(fd);
        if (n < 0) throw std::runtime_error("cannot read " + f.string());
        all ^= static_cast<std::uint32_t>(crc);
    }
    return all;
}

struct Row {
    std::string name;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const BenchArgs args = parse_args(argc, argv, 5);
        const fs::path tree = args.data / "src" / "A" / "Game";
        const fs::path archive = args.data / "www" / "build-A.zip";
        const std::string program = common_program(tree, args.data / "src" / "B" / "Game");

        std::printf("setting up: serving %s, copying %s ...\n", archive.c_str(), tree.c_str());
        std::fflush(stdout);
        GameScene scene("bench-verify", {{"A", archive}}, program);
        scene.install_copy(tree, archive, "A");
        const fs::path installed = scene.install_dir();
        const auto files = files_below(installed);
        std::uint64_t bytes = 0;
        for (const auto& f : files) bytes += fs::file_size(f);

        Core& core = scene.core();
        const auto url = resolve_website_url(core.config.website, scene.build().download_url);
        const transfer::Source source(core.config, *url, transfer_session(core));
        const auto planned = plan_files(read_archive_directory(http_range_fetcher(source)), program);
        const auto manifest = load_manifest(core.config, scene.slug());
        auto buffer = std::make_unique<char[]>(kCheckBlock);

        auto verify = [&] {
            const VerifyResult out = verify_game(core, scene.slug());
            if (out.checked != files.size() || out.repaired != 0)
                throw std::runtime_error("game_verify found the intact tree damaged: " + json::compact(json::write(out)));
        };
        auto local_check = [&] {
            InstallJob job;
            if (!check_local_files(core, planned, installed, manifest, true, job, scene.slug(), program).fetch.empty())
                throw std::runtime_error("the local check wants to fetch files of the intact tree");
        };
        std::vector<std::string> cat{"cat"};
        for (const auto& f : files) cat.push_back(f.string());
        const bool rhash = args.tools && have_tool("rhash");

        std::vector<Row> rows{{"game_verify (ISA-L CRC-32)", {}},
                              {"local check alone", {}},
                              {"same read loop, zlib crc32", {}}};
        if (args.tools) rows.push_back({"cat of the tree > /dev/null", {}});
        if (rhash) rows.push_back({"rhash --crc32 -r", {}});

        std::printf("warming up (page cache) ...\n");
        std::fflush(stdout);
        verify();
        for (int run = 0; run < args.runs; ++run) {
            std::size_t r = 0;
            auto t = Clock::now();
            verify();
            rows[r++].seconds.push_back(seconds_since(t));
            t = Clock::now();
            local_check();
            rows[r++].seconds.push_back(seconds_since(t));
            t = Clock::now();
            zlib_tree_crc(files, buffer.get());
            rows[r++].seconds.push_back(seconds_since(t));
            if (args.tools) rows[r++].seconds.push_back(time_tool(cat));
            if (rhash) rows[r++].seconds.push_back(time_tool({"rhash", "--crc32", "-r", installed.string()}));
        }

        std::printf("\nverify of the intact installed build A: %zu files, %.2f GiB, page-cached; %d runs\n\n",
                    files.size(), static_cast<double>(bytes) / (1 << 30), args.runs);
        std::printf("| %-30s | %10s | %10s | %8s |\n", "what", "median s", "fastest s", "GB/s");
        std::printf("|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(12, '-').c_str(), std::string(10, '-').c_str());
        for (const auto& row : rows) {
            const double m = median(row.seconds);
            std::printf("| %-30s | %10.3f | %10.3f | %8.2f |\n", row.name.c_str(), m,
                        *std::min_element(row.seconds.begin(), row.seconds.end()), static_cast<double>(bytes) / m / 1e9);
        }
        const double verify_median = median(rows[0].seconds);
        std::printf("\ntarget: game_verify <= 0.25 s: %s (%.3f s)\n", verify_median <= 0.25 ? "met" : "MISSED",
                    verify_median);
        std::string tools_text = "-", ratio_text = "-";
        if (args.tools) {
            const double cat_median = median(rows[3].seconds);
            char text[160];
            std::snprintf(text, sizeof text, "cat %.3f s", cat_median);
            tools_text = text;
            if (rhash) {
                std::snprintf(text, sizeof text, ", rhash --crc32 %.3f s", median(rows[4].seconds));
                tools_text += text;
            }
            std::snprintf(text, sizeof text, "%.2f x cat", verify_median / cat_median);
            ratio_text = text;
        }
        std::printf("SUMMARY|verify: game_verify of intact build A (%zu files, %.2f GiB, cached)|%.3f s|%s|%s|<= 0.25 s|%s\n",
                    files.size(), static_cast<double>(bytes) / (1 << 30), verify_median, tools_text.c_str(),
                    ratio_text.c_str(), verify_median <= 0.25 ? "yes" : "no");
        return 0;
    } catch (const UserError& e) {
        std::fprintf(stderr, "bench_verify: %s: %s\n", std::string(e.code_text()).c_str(), e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_verify: %s\n", e.what());
        return 1;
    }
}
