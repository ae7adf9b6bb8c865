// bench_install [--data DIR] [--runs N] [--no-tools] [--host-option OPT]...: the full install of
// build A of the reference builds (1.04 GiB archive, 2,006 files, 1.45 GiB
// unpacked) through the real orvane-devhost process, next to curl -o and
// bsdtar -xf of the same URL in the same run, and the back end's peak memory.
//
// The dev service runs in this process on loopback and serves build-A.zip
// (read once beforehand, so it comes from the page cache) as the only build of
// one game. Per run, in turn:
//   orvane         a fresh orvane-devhost (memory credentials, its own data
//                  folder under /tmp), signed in through the device link,
//                  catalogue loaded; then the timed part: one game_install
//                  over POST /invoke until its answer (download with SHA-256,
//                  size and hash check, unpack, root search, manifest, folder
//                  replacement, registry). Its game-progress events split the
//                  time into the space check (the archive's directory read
//                  before the download), download, verify, unpack and the
//                  commit (folder swap, wait for the disk, registry); the
//                  peak memory is the process's VmHWM once the install has
//                  answered.
//   curl + bsdtar  curl -o of the same URL with the same kind of bearer token,
//                  then bsdtar -xf of the file, then sync (the launcher waits
//                  for the disk before it registers the build), each timed.
//   curl + sha256sum + unzip
//                  the same download again, then sha256sum and unzip -q of
//                  the file and sync: the same work as the launcher's with the
//                  usual tools, one after the other.
// Outputs are removed and the disk synced between runs, outside the timings.
// The first install is checked: its size on disk and file count against the
// archive's directory.
#include <algorithm>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "delta/range.h"
#include "games/install_unpack.h"
#include "games/stream_unpack.h"
#include "library/archive_path.h"
#include "zip/directory.h"
#include "devservice/games_catalogue.h"
#include "devservice/state.h"
#include "game_scene.h"
#include "support/devhost_process.h"

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

// One orvane-devhost child, started and driven as the tests do it, with the
// figures this benchmark reads: when each game-progress phase was first and
// last seen, the CPU time and the peak memory of the process.
class DevHostChild {
public:
    DevHostChild(const std::string& website, const fs::path& data_dir, const fs::path& tmpdir,
                 const std::vector<std::string>& options)
        : process_(ORVANE_DEVHOST, website, data_dir, tmpdir, with_memory_credentials(options)) {
        process_.set_invoke_timeout(std::chrono::seconds(900));
    }

    // The command's answer, {"ok": ...} or {"err": ...}.
    Json invoke(const std::string& cmd, const Json& args = Json::object()) {
        auto answer = process_.invoke(cmd, args);
        if (!answer) throw std::runtime_error(cmd + ": no answer from the dev host");
        return *answer;
    }
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json answer = invoke(cmd, args);
        if (!answer.contains("ok")) throw std::runtime_error(cmd + " failed: " + answer.dump());
        return answer["ok"];
    }

    void listen() { process_.listen(); }
    // When a game-progress event of `phase` was first seen on the event stream.
    std::optional<Clock::time_point> first(const std::string& phase) { return seen(phase, true); }
    // When it was last seen.
    std::optional<Clock::time_point> last(const std::string& phase) { return seen(phase, false); }

    // The CPU seconds (user + system) the process has used so far.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ... utime stime: fields 14 and 15, counted after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 14 && rest >> field; ++i) {
        }
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // The process's peak resident memory so far, in MiB.
    double peak_mib() const {
        std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmHWM:") {
                long kib = 0;
                status >> kib;
                return kib / 1024.0;
            }
            status.ignore(1 << 16, '\n');
        }
        return 0;
    }

private:
    static std::vector<std::string> with_memory_credentials(std::vector<std::string> options) {
        options.insert(options.begin(), {"--credentials", "memory"});
        return options;
    }

    std::optional<Clock::time_point> seen(const std::string& phase, bool first_time) {
        std::optional<Clock::time_point> at;
        for (const auto& e : process_.events()) {
            if (e.name != "game-progress" || e.data.value("phase", "") != phase) continue;
            at = e.at;
            if (first_time) break;
        }
        return at;
    }

    orvane::testing::DevHostProcess process_;
};

// Reads the file once so that every run finds it in the page cache.
void warm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// Removes what the last run wrote and lets the disk catch up, so that no run
// pays for the write-back of the one before it. Never part of a timing.
void clear_between_runs(const fs::path& folder) {
    fs::remove_all(folder);
    ::sync();
}

// The bytes of the archive's file entries outside __MACOSX/, and how many.
std::pair<std::uint64_t, std::size_t> payload_of(const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("cannot open " + archive.string());
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        const std::string name = st.name;
        if (name.ends_with('/') || name.starts_with("__MACOSX/")) continue;
        bytes += st.size;
        ++files;
    }
    zip_discard(za);
    return {bytes, files};
}

std::size_t files_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

double between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds (user + system) of this process's waited-for children.
double children_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Figures {
    std::vector<double> total, preflight, download, verify, unpack, commit, cpu, peak_mib, idle_mib;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const BenchArgs args = parse_args(argc, argv, 3);
        const fs::path archive = args.data / "www" / "build-A.zip";
        const std::string program = common_program(args.data / "src" / "A" / "Game", args.data / "src" / "B" / "Game");
        const auto [payload_bytes, payload_files] = payload_of(archive);

        std::printf("setting up: serving %s ...\n", archive.c_str());
        std::fflush(stdout);
        GameScene scene("bench-install", {{"A", archive}}, program);
        auto& state = scene.service().state();
        const std::string url = scene.service().url() + state.games().offered(scene.slug())->path;
        warm(archive);
        const fs::path work = scene.scratch() / "runs";
        const fs::path tmpdir = scene.scratch() / "host-tmp";
        fs::create_directories(tmpdir);
        const bool tools = args.tools && have_tool("curl") && have_tool("bsdtar");
        const bool checked_tools = tools && have_tool("sha256sum") && have_tool("unzip");

        Figures orvane;
        std::vector<double> curl_s, bsdtar_s, sync_s, tools_s, tools_cpu;
        std::vector<double> sha_s, unzip_s, checked_sync_s, checked_s, checked_cpu;
        bool failed = false;
        for (int run = 0; run < args.runs; ++run) {
            clear_between_runs(work);
            {
                const fs::path data = work / "data";
                DevHostChild host(scene.service().url(), data, tmpdir, args.host_options);
                host.listen();
                // Signed in the way a user is: a link code approved on the website.
                const Json link = host.ok("link_start");
                state.set_link_state(link.at("user_code").get<std::string>(), devservice::LinkState::approved);
                const Json poll = host.ok("link_poll", Json{{"deviceToken", link.at("device_token")}});
                if (poll.value("status", "") != "approved") throw std::runtime_error("sign-in: " + poll.dump());
                host.ok("games_list");
                orvane.idle_mib.push_back(host.peak_mib());

                const double cpu = host.cpu_seconds();
                const auto start = Clock::now();
                const Json answer = host.invoke("game_install", Json{{"slug", scene.slug()}});
                const auto end = Clock::now();
                orvane.cpu.push_back(host.cpu_seconds() - cpu);
                orvane.peak_mib.push_back(host.peak_mib());
                if (!answer.contains("ok")) {
                    std::fprintf(stderr, "run %d: game_install failed: %s\n", run + 1, answer.dump().c_str());
                    failed = true;
                    continue;
                }
                orvane.total.push_back(between(start, end));
                const auto verifying = host.first("verifying"), installing = host.first("installing");
                const auto checking = host.first("checking"), downloading = host.first("downloading");
                // The space check: from its "checking" to the download's first event.
                if (checking && downloading) orvane.preflight.push_back(between(*checking, *downloading));
                // "installing" comes once the archive is verified and again
                // once the game is known not to run, just before the folder
                // is put in place: what follows is the swap, the wait for the
                // disk and the registry.
                const auto committing = host.last("installing");
                if (verifying && installing && committing) {
                    orvane.download.push_back(between(start, *verifying));
                    orvane.verify.push_back(between(*verifying, *installing));
                    orvane.unpack.push_back(between(*installing, *committing));
                    orvane.commit.push_back(between(*committing, end));
                }
                if (run == 0) {
                    const auto size = answer["ok"].value("size_on_disk", std::uint64_t{0});
                    const std::size_t files = files_in(data / "games" / scene.slug());
                    if (size != payload_bytes || files != payload_files) {
                        std::fprintf(stderr, "run 1: installed %zu files, %llu bytes; the build has %zu, %llu\n", files,
                                     static_cast<unsigned long long>(size), payload_files,
                                     static_cast<unsigned long long>(payload_bytes));
                        failed = true;
                    }
                }
            }
            std::printf("run %d: orvane %.3f s (peak %.1f MiB)", run + 1,
                        orvane.total.empty() ? 0.0 : orvane.total.back(), orvane.peak_mib.back());

            // A clean folder and the archive fetched by curl with a fresh token; its seconds.
            const std::string file = (work / "build-A.zip").string();
            const auto curl_archive = [&] {
                clear_between_runs(work);
                fs::create_directories(work / "out");
                const std::string token = state.open_session();
                return time_tool({"curl", "-s", "-f", "-H", "Authorization: Bearer " + token, "-o", file, url});
            };
            if (tools) {
                const double cpu = children_cpu();
                curl_s.push_back(curl_archive());
                bsdtar_s.push_back(time_tool({"bsdtar", "-xf", file, "-C", (work / "out").string()}));
                // The launcher registers a build once its files are on the disk.
                sync_s.push_back(time_tool({"sync"}));
                tools_s.push_back(curl_s.back() + bsdtar_s.back() + sync_s.back());
                tools_cpu.push_back(children_cpu() - cpu);
                std::printf(", curl %.3f s + bsdtar %.3f s + sync %.3f s = %.3f s", curl_s.back(), bsdtar_s.back(),
                            sync_s.back(), tools_s.back());
            }
            if (checked_tools) {
                const double cpu = children_cpu();
                const double got = curl_archive();
                sha_s.push_back(time_tool({"sha256sum", file}));
                unzip_s.push_back(time_tool({"unzip", "-q", file, "-d", (work / "out").string()}));
                checked_sync_s.push_back(time_tool({"sync"}));
                checked_s.push_back(got + sha_s.back() + unzip_s.back() + checked_sync_s.back());
                checked_cpu.push_back(children_cpu() - cpu);
                std::printf(", curl %.3f s + sha256sum %.3f s + unzip %.3f s + sync %.3f s = %.3f s", got,
                            sha_s.back(), unzip_s.back(), checked_sync_s.back(), checked_s.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        clear_between_runs(work);

        // The two checks that make the unpack while the archive arrives as sure
        // as the unpack after it, timed on their own with the launcher's own
        // functions: reading the verified archive's directory to compare it
        // with the plan (every streamed install does), and reading each kept
        // entry's file again for its CRC-32 (a resumed install does; here every
        // file of the build, the most a resume can keep, in the page cache as
        // right after the cut).
        std::vector<double> directory_s, kept_s;
        {
            const std::uint64_t size = fs::file_size(archive);
            std::vector<ArchiveEntry> entries;
            for (int i = 0; i < std::max(args.runs, 3); ++i) {
                const auto a = Clock::now();
                entries = read_archive_directory(file_range_fetcher(archive, size));
                directory_s.push_back(between(a, Clock::now()));
            }
            const fs::path kept = work / "kept";
            unpack_archive(archive, kept);
            constexpr std::size_t kBuffer = 1 << 20;
            const auto buffer = std::make_unique<unsigned char[]>(kBuffer);
            for (int i = 0; i < args.runs; ++i) {
                const auto a = Clock::now();
                std::size_t mismatched = 0;
                for (const ArchiveEntry& e : entries) {
                    const auto path = entry_path(e.name);
                    if (!path || path->folder) continue;
                    if (!unpacked_file_matches(kept / fs::path(path->path), e, buffer.get(), kBuffer)) ++mismatched;
                }
                kept_s.push_back(between(a, Clock::now()));
                if (mismatched) throw std::runtime_error(std::to_string(mismatched) + " unpacked files did not match");
            }
            clear_between_runs(work);
        }

        std::printf("\nFull install of build A (%.2f GiB archive, %zu files, %.2f GiB), loopback, median of %d runs\n",
                    fs::file_size(archive) / 1073741824.0, payload_files, payload_bytes / 1073741824.0, args.runs);
        const double reference = tools ? median(tools_s) : 0;
        const auto line = [&](const char* name, const std::vector<double>& v, const std::vector<double>* cpu) {
            if (v.empty()) return;
            std::printf("  %-38s %8.3f s", name, median(v));
            if (cpu && reference > 0)
                std::printf("   %.2f x curl + bsdtar + sync   CPU %.3f s", median(v) / reference, median(*cpu));
            std::printf("\n");
        };
        line("orvane game_install (orvane-devhost)", orvane.total, &orvane.cpu);
        if (!orvane.preflight.empty() && !orvane.total.empty())
            std::printf("  %-38s %8.3f s   %.2f %% of the install (target < 1 %%)\n",
                        "  space check (\"checking\" to download)", median(orvane.preflight),
                        100.0 * median(orvane.preflight) / median(orvane.total));
        else
            std::printf("  space check: no \"checking\" event seen\n");
        line("  download to \"verifying\"", orvane.download, nullptr);
        line("  \"verifying\" to \"installing\"", orvane.verify, nullptr);
        line("  unpack, root, manifest", orvane.unpack, nullptr);
        line("  swap, wait for the disk, registry", orvane.commit, nullptr);
        if (!orvane.total.empty()) {
            std::printf("  %-38s %8.3f s   %.2f %% of the install\n", "  final directory comparison",
                        median(directory_s), 100.0 * median(directory_s) / median(orvane.total));
            std::printf("  %-38s %8.3f s   %.2f %% of the install (cached)\n", "  kept-entry CRC, whole build (resume)",
                        median(kept_s), 100.0 * median(kept_s) / median(orvane.total));
        }
        line("curl -o + bsdtar -xf + sync", tools_s, &tools_cpu);
        line("  curl -o", curl_s, nullptr);
        line("  bsdtar -xf", bsdtar_s, nullptr);
        line("  sync", sync_s, nullptr);
        line("curl -o + sha256sum + unzip -q + sync", checked_s, &checked_cpu);
        line("  sha256sum", sha_s, nullptr);
        line("  unzip -q", unzip_s, nullptr);
        line("  sync", checked_sync_s, nullptr);
        std::printf("  %-38s %8.1f MiB (%.1f MiB before the install)\n", "orvane-devhost peak memory (VmHWM)",
                    median(orvane.peak_mib), median(orvane.idle_mib));
        std::printf("(CPU: median user + system seconds of the dev host, or of curl and bsdtar)\n");
        // Unpacking while the archive arrives must beat the tools one after the
        // other clearly; unpacking after the download (a host option) keeps
        // the plain bound.
        const bool after = std::find(args.host_options.begin(), args.host_options.end(), "--unpack-after-download") !=
                           args.host_options.end();
        const double bound = after ? 1.0 : 0.65;
        std::printf("targets: at most %.2f x curl + bsdtar + sync; space check under 1 %% of the install; peak memory under 64 MiB\n",
                    bound);
        if (!orvane.total.empty() && reference > 0) {
            const double m = median(orvane.total);
            std::printf("SUMMARY|full install of build A (dev host)|%.2f s|curl -o + bsdtar -xf + sync %.2f s|%.2f x|<= %.2f x|%s\n", m,
                        reference, m / reference, bound, m <= bound * reference ? "yes" : "no");
        }
        if (!orvane.total.empty() && !checked_s.empty()) {
            const double m = median(orvane.total), r = median(checked_s);
            std::printf("SUMMARY|full install of build A (dev host) against the usual tools|%.2f s|curl -o + sha256sum + unzip -q + sync %.2f s|%.2f x|-|-\n",
                        m, r, m / r);
        }
        if (!orvane.preflight.empty() && !orvane.total.empty()) {
            const double share = 100.0 * median(orvane.preflight) / median(orvane.total);
            std::printf("SUMMARY|full install: space check before the download|%.3f s|-|%.2f %% of the install|< 1 %%|%s\n",
                        median(orvane.preflight), share, share < 1 ? "yes" : "no");
        }
        if (!orvane.total.empty()) {
            std::printf("SUMMARY|full install: the verified archive's directory read and compared with the plan|%.3f s|-|%.2f %% of the install|-|-\n",
                        median(directory_s), 100.0 * median(directory_s) / median(orvane.total));
            std::printf("SUMMARY|full install resumed: kept entries read again for their CRC-32 (the whole build, cached)|%.3f s|-|%.2f %% of the install|-|-\n",
                        median(kept_s), 100.0 * median(kept_s) / median(orvane.total));
        }
        if (!orvane.peak_mib.empty())
            std::printf("SUMMARY|full install: back end peak memory|%.1f MiB|-|-|< 64 MiB|%s\n", median(orvane.peak_mib),
                        median(orvane.peak_mib) < 64 ? "yes" : "no");
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_install: %s\n", e.what());
        return 2;
    }
}
