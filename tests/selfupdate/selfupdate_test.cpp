// The self-update from end to end: the dev service in-process names a new
// launcher version and offers the sample installer; the launcher is the real
// orvane-devhost program, driven through its loopback contract, with its
// temporary folder (where the update folder goes) inside the test's folder.
#include <gtest/gtest.h>

#include "app/files.h"
#include "devservice/service.h"
#include "support/devhost_process.h"
#include "support/fakes.h"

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
    const fs::path installer = tmp / "OrvaneDesktopUpdate" / "OrvaneDesktop_v1.1.0";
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
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(20ms);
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

}  // namespace
}  // namespace orvane
