// The real orvane-devhost program on a data folder whose files are not what
// they should be: a pipe, a link to an endless device, a file far larger than
// any the launcher writes, a folder. Each is read as unreadable (the defaults
// for settings.json, an "io" error for installed.json) at once, without
// holding up start-up or the commands queued behind it, and without filling
// the memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devhost/wire.h"

namespace orvane {
namespace {

using namespace wire;

enum class Kind { pipe, endless_link, huge, folder };

const char* name_of(Kind k) {
    switch (k) {
        case Kind::pipe: return "a named pipe";
        case Kind::endless_link: return "a link to /dev/zero";
        case Kind::huge: return "a 3 GiB file";
        case Kind::folder: return "a folder";
    }
    return "";
}

void make(const fs::path& path, Kind kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Kind::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::endless_link: fs::create_symlink("/dev/zero", path); break;
        case Kind::huge: {
            // Sparse: it takes no room on the disk, only its size is large.
            { std::ofstream(path) << "{\"download_limit_mbps\": 5, \"pad\": \""; }
            fs::resize_file(path, std::uint64_t{3} << 30);
            break;
        }
        case Kind::folder: fs::create_directories(path); break;
    }
}

class UnusableDataFiles : public DevHostProgram {};

TEST_F(UnusableDataFiles, AreReadAsUnreadableAtOnce) {
    struct Case {
        const char* file;
        const char* command;
        const char* expected;  // the answer's start
    };
    const Case files[] = {
        {"settings.json", "settings_get", R"({"ok":{"download_limit_mbps":0}})"},
        {"installed.json", "games_installed", R"({"err":{"code":"io","message":")"},
    };
    for (const Case& f : files) {
        for (Kind kind : {Kind::pipe, Kind::endless_link, Kind::huge, Kind::folder}) {
            SCOPED_TRACE(std::string(f.file) + " is " + name_of(kind));
            fs::remove_all(data());
            fs::create_directories(data());
            make(data() / f.file, kind);
            // Start-up reads settings.json: the address comes or start() throws.
            ASSERT_NO_THROW(start());
            host->set_invoke_timeout(10s);
            auto answer = host->invoke(f.command);
            ASSERT_TRUE(answer) << "no answer within 10 s";
            EXPECT_EQ(json::compact(*answer).rfind(f.expected, 0), 0u) << json::compact(*answer);
            // The commands behind it still run.
            EXPECT_TRUE(answers_app_info(5s));
            // A launcher that read it whole would hold gigabytes by now.
            EXPECT_LT(peak_kib(host->pid()), 256 * 1024) << "peak resident memory above 256 MiB";
            host.reset();
        }
    }
}

}  // namespace
}  // namespace orvane
