// The self-update from end to end: the dev service in-process names a new
// launcher version and offers the sample installer; the launcher is the real
// orvane-devhost program, driven through its loopback contract, with its data
// folder (where the update folder goes) and temporary folder inside the test's
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devservice/service.h"
#include "platform/files.h"
#include "support/devhost_process.h"
#include "support/eventually.h"
#include "support/fakes.h"
#include "support/other_account.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SelfUpdate : ::testing::Test {
    void SetUp() override {
        service.start();
        fs::create_directories(tmp);
        host = std::make_unique<testing::DevHostProcess>(ORVANE_DEVHOST, service.url(), dir.path() / "data", tmp);
    }
    void TearDown() override { host.reset(); }

    std::string invoke(const std::string& cmd) {
        auto answer = host->invoke(cmd);
        return answer ? json::compact(*answer) : "(no answer)";
    }

    static devservice::Options quick() {
        devservice::Options o;
        o.keep_alive_timeout_seconds = 1;
        return o;
    }

    devservice::DevService service{quick()};
    testing::TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    const fs::path installer = dir.path() / "data" / "OrvaneDesktopUpdate" / "OrvaneDesktop_v1.1.0";
    const fs::path record = fs::path(installer.string() + ".args");
    std::unique_ptr<testing::DevHostProcess> host;
};

TEST_F(SelfUpdate, InstallsThePublishedVersionAndEnds) {
    host->listen();
    EXPECT_EQ(invoke("version_check"), R"({"ok":{"status":"allowed"}})");

    service.state().publish_launcher("1.1.0");
    EXPECT_EQ(invoke("version_check"),
              R"({"ok":{"status":"update_required","latest_version":"1.1.0","can_update":true}})");

    // The launcher may end before its answer goes out; when it comes, it is null.
    auto answer = host->invoke("update_install");
    if (answer) {
        EXPECT_EQ(json::compact(*answer), R"({"ok":null})");
    }
    EXPECT_EQ(host->wait_exit(30s), std::optional<int>(0));

    const std::string program = read_file(ORVANE_SAMPLE_INSTALLER_FILE);
    std::vector<std::string> phases;
    Json last;
    for (const auto& e : host->events_after_end()) {
        if (e.name != "update-progress") continue;
        phases.push_back(e.data["phase"].get<std::string>());
        last = e.data;
    }
    ASSERT_GE(phases.size(), 4u);
    for (std::size_t i = 0; i + 3 < phases.size(); ++i) EXPECT_EQ(phases[i], "downloading") << i;
    EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
              (std::vector<std::string>{"verifying", "installing", "restarting"}));
    EXPECT_EQ(last, (Json{{"phase", "restarting"}, {"downloaded", program.size()}, {"total", program.size()}}));

    EXPECT_TRUE(read_file(installer) == program) << "the installer on disk is not the program served";
    // The installer was started just before "restarting"; give it a moment to write.
    testing::eventually([&] { return fs::exists(record); }, 10s, 20ms);
    ASSERT_TRUE(fs::exists(record)) << "the installer never ran";
    EXPECT_EQ(read_file(record), "/P\n/UPDATE\n/R\n");
}

TEST_F(SelfUpdate, WrongDigestNeverStartsTheInstaller) {
    service.state().publish_launcher("1.1.0");
    devservice::LauncherFault fault;
    fault.wrong_sha256 = true;
    service.state().set_launcher_fault(fault);
    EXPECT_EQ(invoke("version_check"),
              R"({"ok":{"status":"update_required","latest_version":"1.1.0","can_update":true}})");
    EXPECT_EQ(invoke("update_install"),
              R"({"err":{"code":"corrupted","message":"The update download was damaged. Please try again."}})");

    bool downloaded = false;
    for (const auto& r : service.state().requests()) downloaded |= r.path == "/launcher/OrvaneDesktop_v1.1.0";
    EXPECT_TRUE(downloaded) << "the failure must come from the downloaded bytes";
    EXPECT_FALSE(fs::exists(installer)) << "a damaged download is deleted";
    EXPECT_FALSE(fs::exists(record)) << "the installer ran";
    EXPECT_EQ(host->wait_exit(0ms), std::nullopt) << "the launcher ended after a failed update";
}

// The temporary folder is shared by every account (like /tmp: anyone may add to
// it, nobody may remove another's entries). A stranger's folder of the update
// folder's old name there, holding a link named like the installer that leads
// to a file of the user's, must not take the launcher's bytes. Root plays the
// stranger; the launcher runs as a second account, which cannot remove root's
// link.
TEST(SelfUpdateOfAnotherAccount, AStrangersFolderInTheSharedTemporaryFolderIsNeverUsed) {
    testing::OtherAccount user;
    if (!user.missing.empty()) GTEST_SKIP() << user.missing;
    devservice::DevService service{SelfUpdate::quick()};
    service.start();
    testing::TempDir dir;
    const fs::path tmp = dir.path() / "tmp", data = dir.path() / "data";
    const auto everyone = fs::perms::all | fs::perms::sticky_bit;
    fs::create_directories(tmp / "OrvaneDesktopUpdate");
    fs::permissions(tmp, everyone, fs::perm_options::replace);
    fs::permissions(tmp / "OrvaneDesktopUpdate", everyone, fs::perm_options::replace);
    const fs::path bashrc = dir.path() / "bashrc";
    write_file(bashrc, "the user's own file\n");
    ASSERT_EQ(::chown(bashrc.c_str(), user.uid, user.gid), 0);
    fs::permissions(bashrc, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::create_symlink(bashrc, tmp / "OrvaneDesktopUpdate" / "OrvaneDesktop_v1.1.0");
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), user.uid, user.gid), 0);
    // The dev host, run by the second account.
    const fs::path as_user = dir.path() / "as-user";
    write_file(as_user, "#!/bin/sh\nexec setpriv --reuid=" + std::to_string(user.uid) + " --regid=" +
                            std::to_string(user.gid) + " --clear-groups '" ORVANE_DEVHOST "' \"$@\"\n");
    fs::permissions(as_user, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    {
        testing::DevHostProcess host(as_user.string(), service.url(), data, tmp);
        service.state().publish_launcher("1.1.0");
        auto check = host.invoke("version_check");
        ASSERT_TRUE(check);
        EXPECT_EQ(json::compact(*check),
                  R"({"ok":{"status":"update_required","latest_version":"1.1.0","can_update":true}})");
        host.invoke("update_install");
        EXPECT_EQ(host.wait_exit(30s), std::optional<int>(0));
    }

    EXPECT_EQ(read_file(bashrc), "the user's own file\n") << "written through the stranger's link";
    struct stat st {};
    ASSERT_EQ(::stat(bashrc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const fs::path installer = data / "OrvaneDesktopUpdate" / "OrvaneDesktop_v1.1.0";
    EXPECT_TRUE(fs::exists(installer) && read_file(installer) == read_file(ORVANE_SAMPLE_INSTALLER_FILE));
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
    const fs::path record = fs::path(installer.string() + ".args");
    testing::eventually([&] { return fs::exists(record); }, 10s, 20ms);
    EXPECT_TRUE(fs::exists(record)) << "the installer never ran";
}

}  // namespace
}  // namespace orvane
