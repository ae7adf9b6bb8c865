// The registry and the manifest speak of a build only once its files are on
// the disk: watched from outside with strace on this very process, the wait
// for the games folder's file system comes after the last file of the build
// is put in place and before the manifest and the registry are replaced, in a
// full install and in an update file by file.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "devservice/games_catalogue.h"
#include "games/helpers.h"
#include "games/signed_in_service.h"
#include "platform/files.h"
#include "support/child_process.h"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using games_test::call;
using games_test::error_of;
using games_test::slug_arg;

// strace attached to this process (every thread), writing the calls named in
// `calls` with the paths of their descriptors to a file.
class Trace {
public:
    Trace(const fs::path& log, const std::string& calls)
        : log_(log),
          strace_("strace",
                  {"strace", "-f", "-qq", "-y", "-s", "512", "-p", std::to_string(::getpid()), "-e", "trace=" + calls,
                   "-o", log.string()},
                  SIGINT /* detaches and ends */) {}
    bool started() const { return strace_.started(); }

    // Waits until strace sees this process's calls: a marker call shows up.
    bool attached(const fs::path& marker) {
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            fs::rename(marker, marker, ec);
            if (read_file_if_exists(log_).value_or("").find(marker.filename().string()) != std::string::npos)
                return true;
            ::usleep(10000);
        }
        return false;
    }
    std::vector<std::string> stop() {
        strace_.stop();
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path log_;
    testing::ChildProcess strace_;
};

bool have_strace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// The index of the first line after `from` that matches, or -1.
int find(const std::vector<std::string>& lines, const std::regex& re, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (std::regex_search(lines[static_cast<std::size_t>(i)], re)) return i;
    return -1;
}
int find_last(const std::vector<std::string>& lines, const std::regex& re) {
    for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i)
        if (std::regex_search(lines[static_cast<std::size_t>(i)], re)) return i;
    return -1;
}

struct DiskOrder : games_test::SignedInService {};

TEST_F(DiskOrder, TheBuildIsOnTheDiskBeforeTheRegistryNamesIt) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    const std::string slug = "tiny-orbit";
    const fs::path games_folder = t->data_dir() / "games";
    ASSERT_EQ(error_of(call(core(), "games_list")), "ok");

    struct Step {
        const char* name;
        std::string last_file;  // the call that puts the build's last file in place
    };
    for (const Step& step : {Step{"full install", "rename\\w*\\(.*/files.*" + slug + ".*\\) = 0"},
                            Step{"update file by file", "rename\\w*\\(.*\\.patch/.*\\) = 0"}}) {
        SCOPED_TRACE(step.name);
        if (std::string(step.name) == "update file by file") {
            games().offer("1.1", slug);
            ASSERT_EQ(error_of(call(core(), "games_list")), "ok");
        }
        const fs::path log = t->temp.path() / (std::string(step.name[0] == 'f' ? "full" : "update") + ".trace");
        Trace trace(log, "syncfs,rename,renameat,renameat2");
        ASSERT_TRUE(trace.started());
        const fs::path marker = t->temp.path() / "strace-marker";
        write_file(marker, "");
        ASSERT_TRUE(trace.attached(marker)) << "strace did not attach";

        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        const auto lines = trace.stop();

        const int placed = find_last(lines, std::regex(step.last_file));
        const int flushed = find(lines, std::regex("syncfs\\(\\d+<" + (games_folder / slug).string() + ">\\) = 0"));
        const int manifest = find(lines, std::regex("rename\\w*\\(.*manifests/" + slug + "\\.json\\.tmp"));
        const int registry = find(lines, std::regex("rename\\w*\\(.*installed\\.json\\.tmp"));
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        ASSERT_GE(placed, 0) << all;
        ASSERT_GE(flushed, 0) << all;
        EXPECT_LT(placed, flushed) << all;
        EXPECT_LT(flushed, manifest) << all;
        EXPECT_LT(flushed, registry) << all;
    }
}

}  // namespace
}  // namespace orvane
