// A download host that goes silent without hanging up, against the real dev
// host program: the player's Pause and Cancel still act at once, the game does
// not stay busy, and what arrived before the silence is kept. The silence lasts
// until the service stops, so whatever ended a wait, the server did not.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "faults/scene.h"
#include "support/eventually.h"

namespace orvane::faults {
namespace {

namespace fs = std::filesystem;
using devservice::ArchiveFault;
using testing::eventually;

TEST(SilentServer, PauseAndCancelActWhileTheHostSaysNothing) {
    Scene scene;
    scene.start();
    const std::string slug = LongRoad::slug;
    struct Case {
        const char* name;
        bool before_head;
        bool cancel;
        std::string expected;
    };
    const Case cases[] = {
        {"pause inside the body, then resume", false, false, "ok"},
        {"cancel before the answer", true, true, "cancelled: Download cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.games().clear_downloads();
        ArchiveFault silent;
        // Before the answer: the first request, the read of the archive's
        // directory that comes before any download. Inside the body: the
        // download itself.
        if (c.before_head) {
            silent.stall_head = true;
        } else {
            silent.stall_after = 200'001;
            silent.downloads_only = true;
        }
        silent.times = 1;
        scene.games().set_fault(slug, silent);
        const std::size_t seen = scene.host().events().size();

        auto install = std::async(std::launch::async, [&] { return scene.run("game_install", slug); });
        ASSERT_TRUE(eventually([&] {
            auto d = scene.games().downloads();
            return !d.empty() && d.back().sent == (c.before_head ? 0u : 200'001u);
        }));
        if (c.cancel) {
            EXPECT_EQ(scene.run("game_cancel", slug), "ok");
            EXPECT_EQ(install.get(), c.expected);
            EXPECT_FALSE(fs::exists(scene.data / "games" / ("." + slug + ".download")));
            continue;
        }
        // The launcher has taken in some of it (its first chunk is reported at once).
        ASSERT_TRUE(eventually([&] {
            const auto events = scene.host().events();
            for (std::size_t i = seen; i < events.size(); ++i)
                if (events[i].name == "game-progress" && events[i].data["phase"] == "downloading" &&
                    events[i].data["downloaded"].get<std::uint64_t>() > 0)
                    return true;
            return false;
        }));
        EXPECT_EQ(scene.run("game_pause", slug), "ok");
        auto paused = [&] {
            const auto events = scene.host().events();
            for (std::size_t i = seen; i < events.size(); ++i)
                if (events[i].name == "game-progress" && events[i].data["phase"] == "paused") return true;
            return false;
        };
        ASSERT_TRUE(eventually(paused)) << "no paused event while the host was silent";
        EXPECT_EQ(scene.run("game_resume", slug), "ok");
        EXPECT_EQ(install.get(), c.expected);
        scene.expect_long_road(scene.road.a);
        const auto d = scene.games().downloads();
        // The directory reads, then the download and its resumption.
        ASSERT_GE(d.size(), 2u);
        EXPECT_EQ(d[d.size() - 2].range, "") << "the download asks for the whole archive";
        EXPECT_TRUE(d.back().range.starts_with("bytes=")) << "the second request resumes by range";
    }
    // Nothing was left busy: uninstalling works at once.
    EXPECT_EQ(scene.run("game_uninstall", slug), "ok");
}

}  // namespace
}  // namespace orvane::faults
