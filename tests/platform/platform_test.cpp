#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/config.h"
#include "app/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::TempDir;

// Waits for a file that a started program writes, up to a generous bound.
std::optional<std::string> await_file(const std::filesystem::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(p)) {
            auto text = read_file(p);
            if (!text.empty() && text.back() == '\n') return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ProcessStarter, PassesArgumentsVerbatimInTheWorkingFolder) {
    TempDir dir;
    auto starter = platform::make_system_starter();
    // The program is a shell here only to report what it was given; the starter
    // itself never involves one, so ';', '$' and blanks arrive untouched.
    starter->start("/bin/sh", {"-c", "printf '%s\\n' \"$PWD\" \"$1\" \"$2\" > report.tmp && mv report.tmp report", "sh",
                               "a b", "c;$(d)"},
                   dir.path());
    auto report = await_file(dir.path() / "report");
    ASSERT_TRUE(report) << "the program did not run";
    EXPECT_EQ(*report, dir.path().string() + "\na b\nc;$(d)\n");
}

TEST(ProcessStarter, MissingProgramFailsWithTheSystemText) {
    TempDir dir;
    auto starter = platform::make_system_starter();
    try {
        starter->start(dir.path() / "absent", {}, dir.path());
        FAIL() << "started a program that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST(ProcessList, SeesRunningPrograms) {
    auto list = platform::make_system_process_list()->executable_paths();
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::find(list.begin(), list.end(), std::filesystem::path(std::string(self, n))), list.end());
}

TEST(Opener, HandsTheTargetToTheDesktopOpenerAsOneArgument) {
    TempDir dir;
    const auto record = dir.path() / "opened";
    // A stand-in for the desktop's opener, found first on PATH.
    const auto fake = dir.path() / "xdg-open";
    write_file(fake, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());
    auto opener = platform::make_system_opener();
    opener->open_url("https://orvane.example/link?code=AB12CD&x=1");
    auto got = await_file(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "1|https://orvane.example/link?code=AB12CD&x=1\n");
}

TEST(Opener, NoDesktopOpenerIsAnError) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    EXPECT_THROW(platform::make_system_opener()->open_url("https://orvane.example/"), std::runtime_error);
}

TEST(DataFolder, FollowsTheBaseDirectoryRules) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/srv/data");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/home/u/.local/share") << "a relative value is ignored";
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/home/u/.local/share");
        auto config = product_config();
        EXPECT_EQ(config.data_dir, "/home/u/.local/share/com.orvane.launcher");
        EXPECT_FALSE(config.website.empty());
        EXPECT_NE(config.website.back(), '/');
    }
}

}  // namespace
}  // namespace orvane
