#pragma once
// The whole launcher under test: the real orvane-devhost program on a data
// folder of the test's choosing, against the dev service in-process (its
// catalogue with ember-trail and tiny-orbit, plus long-road), signed in through
// the link API after every start, since the dev host keeps its session in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "faults/builds.h"
#include "support/devhost_process.h"
#include "support/fakes.h"

namespace orvane::faults {

// A number from the environment, or `fallback` when it is not set.
unsigned env_number(const char* name, unsigned fallback);
// The seed of every random choice of this run: ORVANE_FAULT_SEED, or a fresh
// one; printed once, so that a failing run can be repeated.
unsigned fault_seed();

// "ok", or the error as "code: message", or the whole answer when it is neither.
std::string outcome(const Json& answer);

class Scene {
public:
    Scene();
    ~Scene();

    // Starts the dev host on `data`, opens its event stream, signs in and loads
    // the catalogue. Throws std::runtime_error when any of that fails.
    void start();
    // Whether the dev host unpacks a full install's archive while it arrives
    // (the default) or after the download (this run's environment says so).
    static bool unpacks_while_downloading();
    // Asks the dev host to end and waits for it.
    void stop();
    // Kills it (SIGKILL), as a crash would.
    void kill();
    testing::DevHostProcess& host() { return *host_; }

    // The answer {"ok": ...} or {"err": ...}. Throws when none came.
    Json call(const std::string& cmd, const Json& args = Json::object());
    // outcome() of `cmd` with {"slug": slug}.
    std::string run(const std::string& cmd, const std::string& slug);

    devservice::Catalogue& games() { return service.state().games(); }
    // Offers this build of long-road, and has a running dev host load the catalogue again.
    void offer(const std::string& version);
    std::filesystem::path install_dir(const std::string& slug) const { return data / "games" / slug; }

    // Installs ember-trail 1.0 as the bystander whose folder no fault may touch.
    void install_ember();
    // Checks that the game's folder holds exactly `files` with its program
    // runnable, and that the registry names `version`.
    void expect_game(const std::string& slug, const Tree& files, const std::string& version,
                     const std::string& executable);
    void expect_long_road(const Build& build) {
        expect_game(LongRoad::slug, build.files, build.version, LongRoad::executable);
    }
    void expect_ember_untouched();

    devservice::DevService service;
    testing::TempDir dir;
    std::filesystem::path data;  // the launcher's data folder; change it before start()
    std::vector<std::string> host_options;  // more dev host options, set before start()
    LongRoad road;
    Tree ember;  // what ember-trail 1.0 installs

private:
    std::unique_ptr<testing::DevHostProcess> host_;
};

}  // namespace orvane::faults
