/*
 * Tests the game_verify command end to end through the Bridge, against a game installed the way a
 * sync run installs it and offered by the catalogue. Each test first arranges a scene: it damages
 * files, empties the catalogue, drops the registry entry, makes the server ignore ranges, or holds
 * a job. It then checks the outcome's code and message, the repaired bytes, the phases reported
 * and the server requests made. Every test also checks that no install job or staging folder is
 * left behind.
 */
#include "delta/verify.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bridge.h"
#include "games/control.h"
#include "library/store.h"
#include "sync_scene.h"

namespace orvane {
namespace {

using namespace delta_test;
using Fault = RangeServer::Fault;

// Bridge::invoke answers through a callback, so the promise turns it into a blocking call; get()
// waits for set_value, which keeps the stack-held promise alive for as long as the callback may
// use it.
Outcome call(Core& core, std::string_view name, const Json& args) {
    Bridge bridge(core);
    std::promise<Outcome> p;
    bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
}

// Folds code and message into one string so a failing assertion shows both; a field missing from
// the value reads as "?".
std::string error_of(const Outcome& o) {
    if (o.ok) return "ok";
    return o.value.value("code", "?") + ": " + o.value.value("message", "?");
}

// The tests index this list, so its order matters: items[1] is a.txt and items[2] is b.bin. It
// holds two deflated and two stored files, one of them executable.
std::vector<ZipItem> build_items() {
    return {{"Game/bin/game", text_of(20000, "program"), true, 0100755},
            {"Game/data/a.txt", text_of(60000, "alpha"), true, 0100644},
            {"Game/data/b.bin", noise(100000, 7), false, 0100644},
            {"Game/readme.txt", "read me\n", false, 0100644}};
}

struct VerifyScene : SyncScene {
    Json args() const { return Json{{"slug", slug}}; }
    // Replaces the slug's catalogue entry under catalogue_mu; passing std::nullopt keeps the game
    // listed but with no build.
    void offer(std::optional<Build> build) {
        Game g;
        g.slug = slug;
        g.name = "My Game";
        g.build = std::move(build);
        std::lock_guard lock(core.library.catalogue_mu);
        core.library.catalogue[slug] = g;
    }
    // Installed the way a sync run installs (manifest and registry included),
    // and offered by the catalogue.
    Build installed_game() {
        // publish makes the build servable before run installs it, and offer comes last so the
        // catalogue names exactly the installed build.
        const Build b = publish("1.0", build_items());
        run(b);
        offer(b);
        return b;
    }
};

TEST(GameVerify, RepairsADeletedFileAndAFlippedByte) {
    VerifyScene s;
    s.installed_game();
    const auto items = build_items();
    fs::remove(s.install() / "data/a.txt");
    std::string damaged = items[2].data;
    // Flipping one bit keeps b.bin's size, so only a content check can see the damage.
    damaged[5000] ^= 1;
    write_file(s.install() / "data/b.bin", damaged);
    // Only events after this point are compared, which leaves out the phases of the install
    // itself.
    const std::size_t events = s.t.events->events().size();

    const Outcome o = call(s.core, "game_verify", s.args());

    ASSERT_EQ(error_of(o), "ok");
    // Four files are checked; the deleted file and the flipped one are the two repaired.
    EXPECT_EQ(o.value, (Json{{"checked", 4}, {"repaired", 2}}));
    EXPECT_EQ(s.installed("data/a.txt"), items[1].data);
    EXPECT_EQ(s.installed("data/b.bin"), items[2].data);
    EXPECT_EQ(s.phases(events), (std::vector<std::string>{"checking", "downloading", "installing"}));
    EXPECT_EQ(find_job(s.core.library, s.slug), nullptr);
    EXPECT_FALSE(fs::exists(s.staging()));

    // A second pass repairing nothing shows the first pass left every file matching the build.
    const Outcome again = call(s.core, "game_verify", s.args());
    EXPECT_EQ(again.value, (Json{{"checked", 4}, {"repaired", 0}}));
}

TEST(GameVerify, RefusesWhatItCannotCheck) {
    struct Case {
        const char* name;
        std::function<void(VerifyScene&)> arrange;
        std::string want;
    };
    const Case cases[] = {
        {"catalogue never loaded",
         [](VerifyScene& s) {
             s.installed_game();
             std::lock_guard lock(s.core.library.catalogue_mu);
             s.core.library.catalogue.clear();
         },
         "not_available: This game isn't available for your computer right now."},
        {"no build", [](VerifyScene& s) { s.installed_game(), s.offer(std::nullopt); },
         "not_available: This game isn't available for your computer right now."},
        {"not installed",
         [](VerifyScene& s) {
             s.installed_game();
             update_registry(s.core, [&](Registry& r) { r.erase(s.slug); });
         },
         "not_installed: This game isn't installed."},
        {"ranges answered whole",
         [](VerifyScene& s) {
             s.installed_game();
             // Every request is answered with the whole file, so ranges can't be fetched for
             // checking.
             s.server.faults = [](std::size_t) { return std::optional(Fault::whole_file()); };
         },
         "verify_unavailable: This game's files can't be checked right now. Please try again later."},
        {"program missing from the build",
         [](VerifyScene& s) {
             Build b = s.installed_game();
             b.executable = "bin/elsewhere";
             // The build now names an executable that isn't in its archive.
             s.offer(b);
         },
         "verify_unavailable: This game's files can't be checked right now. Please try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyScene s;
        c.arrange(s);
        EXPECT_EQ(error_of(call(s.core, "game_verify", s.args())), c.want);
        // A refusal must not leave a job registered for the slug.
        EXPECT_EQ(find_job(s.core.library, s.slug), nullptr);
    }
}

TEST(GameVerify, BusyWhileTheGameHasAJobWhichIsLeftAlone) {
    VerifyScene s;
    s.installed_game();
    // A registration held here stands in for an install already running for this game.
    auto install = JobRegistration::acquire(s.core.library, s.slug);
    ASSERT_TRUE(install);
    const std::size_t requests = s.server.requests().size();

    EXPECT_EQ(error_of(call(s.core, "game_verify", s.args())), "busy: Wait for the download to finish.");

    EXPECT_EQ(find_job(s.core.library, s.slug), install->shared());
    EXPECT_FALSE(install->job().cancelled);
    EXPECT_FALSE(install->job().paused);
    // Refusing with busy must not fetch anything from the server.
    EXPECT_EQ(s.server.requests().size(), requests);
}

TEST(GameVerify, CancelWhileCheckingLeavesNoStagingFolder) {
    // The directory's answer is held back until the job has been cancelled, so
    // the cancel is seen by the check that follows. The gate outlives the
    // server, whose handler waits on it.
    testing::Gate go;
    VerifyScene s;
    s.installed_game();
    const std::size_t requests = s.server.requests().size();
    // The server's handler blocks after each piece until the gate opens.
    s.server.after_piece = [&](std::size_t, std::size_t) { go.wait(); };
    // Declared after the scene, so it is destroyed first and opens the gate even when an ASSERT
    // returns early; a handler blocked on the gate is then released before the server goes away.
    struct Release {
        testing::Gate& go;
        ~Release() { go.open(); }
    } release{go};
    auto verify = std::async(std::launch::async, [&] { return call(s.core, "game_verify", s.args()); });
    std::shared_ptr<InstallJob> job;
    ASSERT_TRUE(eventually([&] { return (job = find_job(s.core.library, s.slug)) != nullptr; }));
    // The staging folder existing means checking has begun.
    ASSERT_TRUE(eventually([&] { return fs::exists(s.staging()); }));
    job->cancelled = true;
    job->notifier.notify();
    // The gate opens only after the cancel flag is set and notified, so the held reply resumes
    // into a cancelled job.
    go.open();

    EXPECT_EQ(error_of(verify.get()), "cancelled: Download cancelled.");
    EXPECT_FALSE(fs::exists(s.staging()));
    EXPECT_EQ(s.entry_ranges(requests).size(), 0u) << "nothing was fetched";
    // The last reported phase is checking, so downloading was never reached.
    EXPECT_EQ(s.phases().back(), "checking");
}

}  // namespace
}  // namespace orvane
