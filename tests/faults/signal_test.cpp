// The real dev host program ended by SIGTERM or Ctrl-C while a download is
// paused and its game_install call is still waiting for an answer: it ends at
// once, as the window does when it is closed, and the download is still there
// after a restart, paused, and resumes to the exact build.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <future>
#include <thread>

#include "faults/scene.h"

namespace orvane::faults {
namespace {

using namespace std::chrono_literals;

bool progress(const testing::SseEvent& e, const char* phase) {
    return e.name == "game-progress" && e.data.value("slug", "") == LongRoad::slug &&
           e.data.value("phase", "") == phase;
}

TEST(Signal, EndsAtOnceAndLeavesAPausedDownloadResumable) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Scene scene;
        scene.start();
        const std::string slug = LongRoad::slug;
        // Slow enough that the download is still running when it is paused.
        devservice::ArchiveFault slow;
        slow.rate = 256 * 1024;
        slow.downloads_only = true;
        scene.games().set_fault(slug, slow);

        auto& host = scene.host();
        auto install = std::async(std::launch::async, [&] { return host.invoke("game_install", Json{{"slug", slug}}); });
        ASSERT_TRUE(host.wait_event(
            [](const auto& e) { return progress(e, "downloading") && e.data["downloaded"].template get<std::uint64_t>() > 0; },
            60s));
        ASSERT_EQ(scene.run("game_pause", slug), "ok");
        ASSERT_TRUE(host.wait_event([](const auto& e) { return progress(e, "paused"); }, 30s));

        host.signal(sig);
        const auto code = host.wait_exit(2s);
        ASSERT_TRUE(code) << "still running 2 s after the signal";
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(install.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(install.get()) << "the call was answered although the job never ended";

        // Started again on the same folder: the download waits, paused, and resumes.
        scene.games().clear_faults();
        scene.start();
        const Json pending = scene.call("downloads_pending");
        ASSERT_EQ(outcome(pending), "ok");
        ASSERT_TRUE(pending["ok"].contains(slug)) << pending.dump();
        EXPECT_EQ(pending["ok"][slug]["paused"], true);
        EXPECT_GT(pending["ok"][slug]["downloaded"].get<std::uint64_t>(), 0u);

        const std::size_t from = scene.host().events().size();
        auto again = std::async(std::launch::async, [&] { return scene.run("game_install", slug); });
        ASSERT_TRUE(scene.host().wait_event([](const auto& e) { return progress(e, "paused"); }, 30s, from));
        EXPECT_EQ(scene.run("game_resume", slug), "ok");
        EXPECT_EQ(again.get(), "ok");
        scene.expect_long_road(scene.road.a);
    }
}

}  // namespace
}  // namespace orvane::faults
