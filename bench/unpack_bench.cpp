// How fast the install pipeline's unpacking stage empties a build archive,
// next to bsdtar and unzip doing the same in the same run.
//
// The archive is build-A.zip of the reference builds (1.04 GiB, 2,485
// entries), read once beforehand so every run finds it in the page cache.
// Each run unpacks into a fresh folder under /tmp, on the same disk as the
// archive; the folder is removed and the disk synced between runs, outside the
// timings. The tools take turns within each run so that a busy moment of the
// machine hits them alike. The first run of the pipeline is checked file by
// file against the archive's directory (size, CRC-32, executable bits).
//
//   bench_unpack [--data DIR] [--runs N] [--no-tools]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "base/crc32.h"
#include "base/user_error.h"
#include "game_scene.h"
#include "games/install_unpack.h"

using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the file once so that every run finds it in the page cache.
void warm(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + file.string());
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// CPU seconds (user + system) used so far by this process or by its waited-for children.
double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Removes what the last run wrote and lets the disk catch up, so that no run
// pays for the write-back of the one before it. Never part of a timing.
void clear_between_runs(const fs::path& folder) {
    fs::remove_all(folder);
    ::sync();
}

struct Expected {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t mode = 0;
};

// The files the archive should leave behind: name -> size, CRC-32, mode.
std::map<std::string, Expected> directory_of(const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("cannot open " + archive.string());
    std::map<std::string, Expected> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        const std::string name = st.name;
        if (name.ends_with('/')) continue;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        out[name] = Expected{st.size, st.crc, opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) & 0777 : 0};
    }
    zip_discard(za);
    return out;
}

// Empty when the folder holds exactly the archive's files, else what differs first.
std::string check_tree(const fs::path& folder, const std::map<std::string, Expected>& want) {
    std::vector<char> buffer(1 << 20);
    std::size_t seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const std::string name = fs::relative(e.path(), folder).generic_string();
        const auto it = want.find(name);
        if (it == want.end()) return "unexpected file " + name;
        ++seen;
        std::ifstream in(e.path(), std::ios::binary);
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            crc = orvane::crc32_update(crc, buffer.data(), static_cast<std::size_t>(in.gcount()));
            size += static_cast<std::uint64_t>(in.gcount());
        }
        if (size != it->second.size || crc != it->second.crc) return "wrong bytes in " + name;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        if (it->second.mode && (st.st_mode & 0111) != (it->second.mode & 0111)) return "wrong mode of " + name;
    }
    if (seen != want.size()) return std::to_string(want.size() - seen) + " files missing";
    return {};
}

struct Row {
    explicit Row(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<double> seconds;
    std::vector<double> cpu;
    bool failed = false;
};

// Times a standard tool, wall clock and the CPU it used.
void time_into(Row& row, const std::vector<std::string>& args) {
    const double cpu = cpu_seconds(RUSAGE_CHILDREN);
    row.seconds.push_back(time_tool(args));
    row.cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const BenchArgs args = parse_args(argc, argv, 5);
        const fs::path archive = args.data / "www" / "build-A.zip";
        const std::uint64_t archive_bytes = fs::file_size(archive);
        const auto want = directory_of(archive);
        std::uint64_t unpacked_bytes = 0;
        for (const auto& [name, e] : want) unpacked_bytes += e.size;

        Scratch scratch;
        const fs::path out = scratch.path() / "out";
        warm(archive);

        Row pipeline{"orvane unpack_archive"};
        Row bsdtar{"bsdtar -xf"};
        Row unzip{"unzip -q"};
        const bool with_bsdtar = args.tools && have_tool("bsdtar");
        const bool with_unzip = args.tools && have_tool("unzip");

        for (int run = 0; run < args.runs; ++run) {
            clear_between_runs(out);
            const auto start = Clock::now();
            const double cpu = cpu_seconds(RUSAGE_SELF);
            try {
                const std::uint64_t written = orvane::unpack_archive(archive, out);
                pipeline.seconds.push_back(seconds_since(start));
                pipeline.cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu);
                if (written != unpacked_bytes) {
                    std::fprintf(stderr, "run %d: unpack_archive reported %llu bytes, the archive holds %llu\n",
                                 run + 1, static_cast<unsigned long long>(written),
                                 static_cast<unsigned long long>(unpacked_bytes));
                    pipeline.failed = true;
                }
                if (run == 0) {
                    const std::string wrong = check_tree(out, want);
                    if (!wrong.empty()) {
                        std::fprintf(stderr, "run 1: the unpacked tree is wrong: %s\n", wrong.c_str());
                        pipeline.failed = true;
                    }
                }
            } catch (const orvane::UserError& e) {
                std::fprintf(stderr, "run %d: unpack_archive failed: %s: %s\n", run + 1, std::string(e.code_text()).c_str(),
                             e.message().c_str());
                pipeline.failed = true;
            }
            if (with_bsdtar) {
                clear_between_runs(out);
                fs::create_directories(out);
                time_into(bsdtar, {"bsdtar", "-xf", archive.string(), "-C", out.string()});
            }
            if (with_unzip) {
                clear_between_runs(out);
                time_into(unzip, {"unzip", "-q", archive.string(), "-d", out.string()});
            }
            std::printf("run %d: orvane %.3f s", run + 1, pipeline.seconds.empty() ? 0.0 : pipeline.seconds.back());
            if (with_bsdtar) std::printf(", bsdtar %.3f s", bsdtar.seconds.back());
            if (with_unzip) std::printf(", unzip %.3f s", unzip.seconds.back());
            std::printf("\n");
            std::fflush(stdout);
        }
        clear_between_runs(out);

        const double reference = with_bsdtar ? median(bsdtar.seconds) : 0;
        std::printf("\nUnpack build-A.zip (%.2f GiB archive, %zu files, %.2f GiB unpacked), page-cached, "
                    "median of %d runs\n",
                    archive_bytes / 1073741824.0, want.size(), unpacked_bytes / 1073741824.0, args.runs);
        std::printf("%-24s %10s %10s %10s %12s %10s\n", "", "median", "best", "CPU", "MiB/s out", "x bsdtar");
        for (const Row* row : {&pipeline, &bsdtar, &unzip}) {
            if (row->seconds.empty()) continue;
            const double m = median(row->seconds);
            const double best = *std::min_element(row->seconds.begin(), row->seconds.end());
            char ratio[32] = "-";
            if (reference > 0) std::snprintf(ratio, sizeof ratio, "%.2f", m / reference);
            std::printf("%-24s %8.3f s %8.3f s %8.3f s %12.0f %10s%s\n", row->name.c_str(), m, best,
                        median(row->cpu), unpacked_bytes / 1048576.0 / m, ratio, row->failed ? "  (FAILED)" : "");
        }
        std::printf("(CPU: median user + system seconds of the run)\n");
        if (with_bsdtar) std::printf("target: orvane at most 1.00 x bsdtar\n");
        if (!pipeline.seconds.empty() && reference > 0) {
            const double m = median(pipeline.seconds);
            std::printf("SUMMARY|unpack build A|%.2f s|bsdtar -xf %.2f s%s|%.2f x|<= 1.0 x bsdtar|%s\n", m, reference,
                        unzip.seconds.empty() ? "" : (", unzip -q " + std::to_string(median(unzip.seconds)).substr(0, 5) + " s").c_str(),
                        m / reference, m <= reference ? "yes" : "no");
        }
        return pipeline.failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_unpack: %s\n", e.what());
        return 2;
    }
}
