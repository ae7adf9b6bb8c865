// The launcher killed (SIGKILL) at random moments of a full install, of a
// reinstall over an older build (the service ignores ranges, so the update
// falls back to the whole archive), of an update file by file and of a repair,
// then started again on the same data folder and asked once more: every time
// the game must end as the exact build, installed.json must read, nothing may
// be left pending, and the folder of another game must not have been touched.
//
// Each scenario first runs twice without a kill, with the dev service slowing
// the archive down, and notes when each stage began (from the dev host's
// progress events). Each trial then aims at one stage of a table in turn: it
// waits for the event that starts the stage and kills at a random point of the
// stage's measured length; the "anywhere" stage counts from the command's
// start over the whole run. Where a trial ended before its kill point, it
// still has to have succeeded, and the next call must leave the same result.
// A full install that unpacks while the archive arrives has a stage of its
// own for that unpack, and a kill that lands in it (its last event showed
// entries unpacked) also finds every entry that event named on disk, whole.
//
// ORVANE_FAULT_TRIALS sets the number of trials per scenario (20; 6 in a
// sanitizer build), ORVANE_FAULT_SEED repeats the random choices of a run;
// the seed is printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "zip/directory.h"
#include "faults/scene.h"
#include "platform/files.h"
#include "support/child_process.h"

namespace orvane::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kDefaultTrials = 6;
#else
constexpr unsigned kDefaultTrials = 20;
#endif

// Which of a full install's events a stage counts, by how much of the archive
// they say is unpacked.
enum class Unpacked {
    any,
    some,   // some entries unpacked (the download's events while entries are unpacked as it arrives)
    whole,  // the whole archive (the last "installing", as the folder is put in place)
};

// A stage of a run to kill in: it begins with the `occurrence`-th progress
// event of `phase` (none: with the command) that shows `unpacked`, and lasts
// as long as it did in the shorter of the runs without a kill.
struct Stage {
    const char* name;
    const char* phase;
    int occurrence;
    // The game runs from its folder, so that the run stops in the game wait;
    // the stage then lasts a little longer than one 2 s re-check.
    bool game_running = false;
    Unpacked unpacked = Unpacked::any;
};

struct Scenario {
    const char* name;
    const char* command;
    std::uint64_t rate;  // bytes per second at which the dev service sends the archive
    std::vector<Stage> stages;
    // The service answers ranges with the whole archive, in the killed run and
    // after the restart alike, so that an installed game is updated by a full
    // install over its folder.
    bool ranges_ignored = false;
};

// The game's own program, started from its install folder as a player would;
// ended (SIGTERM) when it goes out of scope.
class RunningGame {
public:
    explicit RunningGame(const fs::path& program) : process_(program.string(), {program.string(), "60"}, SIGTERM) {
        if (!process_.started()) throw std::runtime_error("cannot start " + program.string());
    }

private:
    testing::ChildProcess process_;
};

// How much of the archive an event says is unpacked: none when it says nothing.
std::optional<std::uint64_t> unpacked_of(const Json& progress) {
    if (!progress.contains("unpacked")) return std::nullopt;
    return progress["unpacked"].get<std::uint64_t>();
}

// Whether `e` is an event that `stage` counts.
bool counts_for(const Stage& stage, const testing::SseEvent& e) {
    if (!stage.phase || e.name != "game-progress" || e.data.value("slug", "") != LongRoad::slug ||
        e.data.value("phase", "") != stage.phase)
        return false;
    const auto unpacked = unpacked_of(e.data);
    switch (stage.unpacked) {
        case Unpacked::any: return true;
        case Unpacked::some: return unpacked && *unpacked > 0;
        case Unpacked::whole: return unpacked && *unpacked == e.data["downloaded"].get<std::uint64_t>();
    }
    return false;
}

struct Attempt {
    bool killed = false;
    std::optional<Json> answer;
    std::string last_phase;               // of the last progress event before the end or the kill
    // What that event said was unpacked, when it was one of a download that
    // unpacks entries as the archive arrives.
    std::optional<std::uint64_t> unpacked_while_downloading;
    std::map<std::string, double> begun;  // stage -> seconds after the command's start
    double seconds = 0;                   // until the answer
};

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        gen.seed(fault_seed());
        trials = env_number("ORVANE_FAULT_TRIALS", kDefaultTrials);
        scene.start();
        scene.install_ember();
    }

    // The data folder as every trial starts from it.
    void keep_as_start() {
        scene.stop();
        fs::copy(scene.data, start_copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void back_to_start() {
        fs::remove_all(scene.data);
        fs::copy(start_copy, scene.data, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // Runs the scenario's command on the started dev host; with a stage, kills
    // the dev host `offset` after that stage began unless the command ended first.
    Attempt attempt(const Scenario& s, const Stage* stage, Clock::duration offset) {
        Attempt a;
        auto& host = scene.host();
        const std::size_t from = host.events().size();
        const auto begun = Clock::now();
        auto answer = std::async(std::launch::async, [&] {
            return host.invoke(s.command, Json{{"slug", LongRoad::slug}});
        });
        if (stage) {
            std::optional<Clock::time_point> start;
            if (!stage->phase) start = begun;
            std::size_t next = from;
            int seen = 0;
            while (!start && answer.wait_for(0s) != std::future_status::ready && Clock::now() < begun + 60s) {
                auto i = host.wait_event([&](const auto& e) { return counts_for(*stage, e); }, 20ms, next);
                if (!i) continue;
                next = *i + 1;
                if (++seen == stage->occurrence) start = host.events()[*i].at;
            }
            if (start && answer.wait_until(*start + offset) != std::future_status::ready) {
                scene.kill();
                a.killed = true;
            } else if (!start && answer.wait_for(0s) != std::future_status::ready) {
                ADD_FAILURE() << "stage " << stage->name << " never began";
                scene.kill();
                a.killed = true;
            }
        }
        a.answer = answer.get();
        a.seconds = std::chrono::duration<double>(Clock::now() - begun).count();

        const auto events = host.events();
        std::map<std::string, int> count;  // stage -> events it counts so far
        for (std::size_t i = from; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.name != "game-progress" || e.data.value("slug", "") != LongRoad::slug) continue;
            const std::string phase = e.data["phase"];
            // Kills in a download that unpacks as it goes are told apart by
            // whether entries were already unpacked.
            const bool entries_unpacked = phase == "downloading" && unpacked_of(e.data).value_or(0) > 0;
            a.last_phase = entries_unpacked ? phase + " (entries unpacked)" : phase;
            a.unpacked_while_downloading = entries_unpacked ? unpacked_of(e.data) : std::nullopt;
            for (const auto& st : s.stages)
                if (counts_for(st, e) && ++count[st.name] == st.occurrence)
                    a.begun[st.name] = std::chrono::duration<double>(e.at - begun).count();
        }
        return a;
    }

    // A kill while entries were unpacked as the archive arrived: every entry
    // the last event said was unpacked (those that end within `through`
    // bytes of the archive) is in the unpack folder, whole, for the next run
    // to keep.
    void expect_unpacked_entries_on_disk(const Build& build, std::uint64_t through) {
        const std::string bytes = read_file(build.archive);
        const auto entries = read_archive_directory([&](const transfer::Range& r) {
            const std::uint64_t size = bytes.size();
            const std::uint64_t first =
                r.kind == transfer::Range::Kind::suffix ? size - std::min(r.count, size) : std::min(r.first, size);
            const std::uint64_t end = r.kind == transfer::Range::Kind::span ? std::min(r.last + 1, size) : size;
            return RangeBody{bytes.substr(first, end - first), size};
        });
        const fs::path files = scene.data / "games" / ".long-road.download" / "files";
        for (const ArchiveEntry& e : entries) {
            if (e.data_end > through) continue;
            const fs::path path = files / fs::path(e.name);
            if (e.name.ends_with('/')) {
                EXPECT_TRUE(fs::is_directory(path)) << e.name << " was said to be unpacked";
                continue;
            }
            const std::string relative = e.name.substr(e.name.find('/') + 1);  // in the game's folder
            ASSERT_TRUE(fs::is_regular_file(path)) << e.name << " was said to be unpacked";
            EXPECT_TRUE(read_file(path) == build.files.at(relative)) << e.name << " is not whole";
        }
    }

    // What must hold once the command has succeeded: the exact build, nothing
    // pending, the working folders gone, the other game as it was.
    void expect_converged(const Build& want) {
        scene.expect_long_road(want);
        scene.expect_ember_untouched();
        const Json pending = scene.call("downloads_pending");
        EXPECT_EQ(pending, (Json{{"ok", Json::object()}}));
        EXPECT_FALSE(fs::exists(scene.data / "games" / ".long-road.download"));
        EXPECT_FALSE(fs::exists(scene.data / "games" / ".long-road.patch"));
    }

    // How long each stage of a run lasts: until the next stage of the table
    // begins, the last one and "anywhere" until the answer. A stage not seen
    // lasts 0 s.
    static std::map<std::string, double> stage_lengths(const Scenario& s, const Attempt& run) {
        std::map<std::string, double> length;
        for (std::size_t i = 0; i < s.stages.size(); ++i) {
            const Stage& st = s.stages[i];
            if (st.game_running) {
                length[st.name] = 2.5;
                continue;
            }
            if (st.phase && !run.begun.count(st.name)) {
                length[st.name] = 0;
                continue;
            }
            const double from = st.phase ? run.begun.at(st.name) : 0;
            double to = run.seconds;
            for (std::size_t j = i + 1; st.phase && j < s.stages.size(); ++j)
                if (s.stages[j].phase && run.begun.count(s.stages[j].name)) {
                    to = run.begun.at(s.stages[j].name);
                    break;
                }
            length[st.name] = std::max(0.0, to - from);
        }
        return length;
    }

    // Two runs without a kill measure the stages (the shorter of the two
    // counts, so that most kills land inside), then the trials.
    void run_trials(const Scenario& s, const std::function<void()>& prepare, const Build& want) {
        devservice::ArchiveFault server;
        server.ignore_range = s.ranges_ignored;
        devservice::ArchiveFault slow = server;
        slow.rate = s.rate;

        std::map<std::string, double> length;
        for (int run = 0; run < 2; ++run) {
            back_to_start();
            prepare();
            scene.games().set_fault(LongRoad::slug, slow);
            scene.start();
            const Attempt measured = attempt(s, nullptr, {});
            ASSERT_TRUE(measured.answer);
            ASSERT_EQ(outcome(*measured.answer), "ok") << "a run without a kill";
            scene.games().set_fault(LongRoad::slug, server);
            expect_converged(want);
            scene.stop();
            if (HasFailure()) return;
            for (const auto& [name, seconds] : stage_lengths(s, measured))
                length[name] = run == 0 ? seconds : std::min(length[name], seconds);
        }
        std::ostringstream timeline;
        timeline << s.name << ", stages without a kill:";
        for (const auto& st : s.stages) timeline << " " << st.name << " " << length[st.name] << " s;";
        std::cout << "[ faults   ] " << timeline.str() << std::endl;

        struct Tally {
            int killed = 0, ended_first = 0;
            std::map<std::string, int> last_phase;
        };
        std::map<std::string, Tally> tally;
        for (unsigned trial = 0; trial < trials && !HasFatalFailure(); ++trial) {
            const Stage& st = s.stages[trial % s.stages.size()];
            std::uniform_real_distribution<double> pick(0.0, length[st.name]);
            const auto offset = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pick(gen)));
            SCOPED_TRACE(std::string(s.name) + ", trial " + std::to_string(trial) + ", stage " + st.name + ", kill " +
                         std::to_string(std::chrono::duration<double, std::milli>(offset).count()) +
                         " ms after it began, seed " + std::to_string(fault_seed()));

            back_to_start();
            prepare();
            scene.games().set_fault(LongRoad::slug, slow);
            Attempt a;
            {
                std::optional<RunningGame> game;
                if (st.game_running) game.emplace(scene.install_dir(LongRoad::slug) / LongRoad::executable);
                scene.start();
                a = attempt(s, &st, offset);
            }
            // A run that was not killed, or answered just before, must have succeeded.
            if (a.answer) {
                EXPECT_EQ(outcome(*a.answer), "ok");
            }
            if (a.killed && a.unpacked_while_downloading) {
                expect_unpacked_entries_on_disk(want, *a.unpacked_while_downloading);
            }
            Tally& t = tally[st.name];
            if (a.killed) {
                ++t.killed;
                ++t.last_phase[a.last_phase.empty() ? "(none)" : a.last_phase];
            } else {
                ++t.ended_first;
            }

            scene.games().set_fault(LongRoad::slug, server);
            scene.start();
            EXPECT_EQ(scene.run(s.command, LongRoad::slug), "ok") << "the call after the restart";
            expect_converged(want);
            scene.stop();
        }

        std::ostringstream out;
        out << s.name << ", " << trials << " trials:";
        for (const auto& st : s.stages) {
            const Tally& t = tally[st.name];
            out << "\n[ faults   ]   " << st.name << ": killed " << t.killed;
            if (!t.last_phase.empty()) {
                out << " (last phase seen:";
                for (const auto& [phase, n] : t.last_phase) out << " " << phase << " " << n;
                out << ")";
            }
            out << ", ended before the kill " << t.ended_first;
        }
        std::cout << "[ faults   ] " << out.str() << std::endl;
    }

    Scene scene;
    fs::path start_copy = scene.dir.path() / "start";
    std::mt19937 gen;
    unsigned trials = 0;
};

TEST_F(KillTest, FullInstallEndsAsTheBuildAfterAKill) {
    keep_as_start();  // ember-trail installed, long-road not
    // Entries are unpacked while the archive arrives, or all of them after it.
    // Unpacking alongside, the download is a stage until the first entry is
    // unpacked, and the streaming unpack one from then until its end.
    std::vector<Stage> stages{{"anywhere", nullptr, 0}, {"space check", "checking", 1}, {"download", "downloading", 1}};
    if (Scene::unpacks_while_downloading()) {
        stages.push_back({"streaming unpack, during the download", "downloading", 1, false, Unpacked::some});
        stages.push_back({"last entries, root and manifest", "installing", 1});
    } else {
        stages.push_back({"unpack, root and manifest", "installing", 1});
    }
    stages.push_back({"replacement and commit", "installing", 1, false, Unpacked::whole});
    const Scenario s{Scene::unpacks_while_downloading() ? "full install, unpacking while it downloads"
                                                        : "full install, unpacking after it",
                     "game_install", 4 << 20, stages};
    run_trials(
        s, [] {}, scene.road.a);
}

TEST_F(KillTest, ReinstallOverAnOlderBuildEndsAsTheNewBuildAfterAKill) {
    ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
    keep_as_start();  // ember-trail and long-road 1.0 installed
    scene.offer(scene.road.b.version);
    const Scenario s{"reinstall",
                     "game_install",
                     4 << 20,
                     {{"anywhere", nullptr, 0},
                      {"download", "downloading", 1},
                      {"unpack, root and manifest", "installing", 1},
                      {"game wait", "waiting_for_game", 1, true},
                      {"replacement and commit", "installing", 1, false, Unpacked::whole}},
                     true};
    run_trials(
        s, [] {}, scene.road.b);
}

TEST_F(KillTest, UpdateEndsAsTheNewBuildAfterAKill) {
    ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
    keep_as_start();  // ember-trail and long-road 1.0 installed
    scene.offer(scene.road.b.version);
    const Scenario s{"update",
                     "game_install",
                     4 << 20,
                     {{"anywhere", nullptr, 0},
                      {"directory and check", "checking", 1},
                      {"download of groups", "downloading", 1},
                      {"game wait", "waiting_for_game", 1, true},
                      {"commit", "installing", 1}}};
    run_trials(
        s, [] {}, scene.road.b);
}

TEST_F(KillTest, RepairEndsAsTheBuildAfterAKill) {
    ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
    keep_as_start();
    const fs::path game = scene.install_dir(LongRoad::slug);
    // A deleted pack, a flipped byte, a zeroed pack, a folder where a pack was,
    // a truncated note, and a stretch of twenty packs lost, which comes back in
    // one request long enough to be interrupted.
    auto damage = [&] {
        fs::remove(game / "data/pack-013.bin");
        std::string pack = read_file(game / "data/pack-073.bin");
        pack[pack.size() / 2] ^= 0x5a;
        write_file(game / "data/pack-073.bin", pack);
        write_file(game / "data/pack-121.bin", std::string(fs::file_size(game / "data/pack-121.bin"), '\0'));
        fs::remove(game / "data/pack-301.bin");
        fs::create_directories(game / "data/pack-301.bin/inside");
        fs::resize_file(game / "text/note-003.txt", fs::file_size(game / "text/note-003.txt") / 2);
        for (int i = 200; i < 220; ++i) fs::remove(game / ("data/pack-" + std::to_string(i) + ".bin"));
    };
    const Scenario s{"repair",
                     "game_verify",
                     128 << 10,
                     {{"anywhere", nullptr, 0},
                      {"check", "checking", 1},
                      {"download of damaged files", "downloading", 1},
                      {"game wait", "waiting_for_game", 1, true},
                      {"commit", "installing", 1}}};
    run_trials(s, damage, scene.road.a);
}

}  // namespace
}  // namespace orvane::faults
