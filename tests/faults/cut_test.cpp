// The dev service hanging up at random points of the archive's transfers, run
// after run, until a clean run: no failed run may change the installed game,
// and the runs that follow pick up what the earlier ones got and end with the
// exact build.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "faults/scene.h"

namespace orvane::faults {
namespace {

namespace fs = std::filesystem;
using devservice::ArchiveFault;

constexpr int kMaxRuns = 80;  // far more than the sizes below need; a run that never progresses ends the loop
const std::string kLost = "network: Can't reach Orvane. Check your internet connection and try again.";
const std::string kInterrupted = "download_failed: The connection was interrupted. Please try again.";

struct CutTest : ::testing::Test {
    void SetUp() override {
        gen.seed(fault_seed());
        scene.start();
        scene.install_ember();
    }

    // Runs game_install, each time with the connection cut after a number of
    // body bytes drawn from `cut` (the switch holds for every request of the
    // run), until a run succeeds; after every failure `unchanged` must hold.
    // Returns the number of failed runs.
    int install_through_cuts(std::uniform_int_distribution<std::uint64_t> cut, const std::function<void()>& unchanged) {
        int failed = 0;
        for (int run = 0; run < kMaxRuns; ++run) {
            ArchiveFault fault;
            fault.cut_after = cut(gen);
            scene.games().set_fault(LongRoad::slug, fault);
            const std::string result = scene.run("game_install", LongRoad::slug);
            if (result == "ok") {
                std::cout << "[ faults   ] " << failed << " runs cut before the one that succeeded" << std::endl;
                return failed;
            }
            ++failed;
            SCOPED_TRACE("run " + std::to_string(run) + ", cut after " + std::to_string(*fault.cut_after) + " bytes");
            EXPECT_TRUE(result == kLost || result == kInterrupted) << result;
            unchanged();
            if (HasFailure()) return failed;
        }
        ADD_FAILURE() << "no run succeeded in " << kMaxRuns;
        return failed;
    }

    Scene scene;
    std::mt19937 gen;
};

TEST_F(CutTest, FullInstallResumesToTheExactBuild) {
    // Up to 512 KiB a run: the 3 MiB archive comes in several pieces, each
    // resumed by range from what the file holds.
    const int failed = install_through_cuts(std::uniform_int_distribution<std::uint64_t>(0, 512 << 10), [&] {
        EXPECT_FALSE(fs::exists(scene.install_dir(LongRoad::slug)));
        EXPECT_FALSE(scene.call("games_installed")["ok"].contains(LongRoad::slug));
    });
    EXPECT_GE(failed, 1) << "the first run must have been cut";
    scene.expect_long_road(scene.road.a);
    scene.expect_ember_untouched();
}

TEST_F(CutTest, UpdateResumesFromStagedFilesToTheExactBuild) {
    ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
    scene.offer(scene.road.b.version);
    // From just above the directory's tail request (64 KiB), which must come
    // whole for a run to get anywhere, to 400 KiB: every run stages a few
    // entries of a group before the cut, and the next one asks for the rest.
    const int failed = install_through_cuts(std::uniform_int_distribution<std::uint64_t>(70 << 10, 400 << 10),
                                            [&] { scene.expect_long_road(scene.road.a); });
    EXPECT_GE(failed, 1) << "the first run must have been cut";
    scene.expect_long_road(scene.road.b);
    scene.expect_ember_untouched();
}

}  // namespace
}  // namespace orvane::faults
