/*
 * Sets up what every fault test runs on: an in-process dev service offering two long-road builds,
 * a temporary folder and a dev host child process that start() launches on the data folder and
 * signs in through the link API. Commands go through call(), which throws when no host is running
 * or no answer comes; run() and outcome() reduce answers to "ok" or an error string. start() and
 * stop() first drop the current host, so one host at most uses the data folder.
 */
#include "faults/scene.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>

#include "platform/files.h"

namespace orvane::faults {

namespace fs = std::filesystem;

namespace {

devservice::Options quick_service() {
    devservice::Options o;
    o.keep_alive_timeout_seconds = 1;  // stop() waits for idle connections
    return o;
}

}  // namespace

// A value that does not parse as a number gives 0, not the fallback; only an unset or empty
// variable gives the fallback.
unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

unsigned fault_seed() {
    // The static lambda runs once per process, so every test of the run shares one seed and it is
    // printed once.
    static const unsigned value = [] {
        const unsigned s = env_number("ORVANE_FAULT_SEED", std::random_device{}());
        std::cout << "[ faults   ] seed " << s << " (ORVANE_FAULT_SEED=" << s << " repeats it)" << std::endl;
        return s;
    }();
    return value;
}

std::string outcome(const Json& answer) {
    if (answer.contains("ok")) return "ok";
    const Json& err = answer.contains("err") ? answer["err"] : Json();
    // An error without a message still gives "code: ", with nothing after the colon.
    if (err.is_object() && err.contains("code"))
        return err["code"].get<std::string>() + ": " + err.value("message", std::string());
    return answer.dump();
}

Scene::Scene() : service(quick_service()), data(dir.path() / "data") {
    service.start();
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(dir.path() / "builds");
    road = make_long_road(dir.path() / "builds", read_file(ORVANE_SAMPLE_GAME));
    // Both builds are registered, but only 1.0 is offered until a test calls offer() with the
    // other version.
    games().add_archive(LongRoad::slug, road.a.version, road.a.archive, LongRoad::executable);
    games().add_archive(LongRoad::slug, road.b.version, road.b.archive, LongRoad::executable);
    offer(road.a.version);
    ember = files_in_archive(games().archive("ember-trail", "1.0")->file, "Ember Trail/");
}

// The member destructors run after this body, so the host is ended while the service and temporary
// folder it uses still exist.
Scene::~Scene() { host_.reset(); }

bool Scene::unpacks_while_downloading() {
    // The second run of the campaign takes the install path without streaming.
    const char* v = std::getenv("ORVANE_UNPACK_AFTER_DOWNLOAD");
    return !(v && std::string_view(v) == "1");
}

void Scene::start() {
    host_.reset();
    // A copy, so adding the unpack option here never grows host_options across restarts.
    std::vector<std::string> options = host_options;
    if (!unpacks_while_downloading()) options.push_back("--unpack-after-download");
    host_ = std::make_unique<testing::DevHostProcess>(ORVANE_DEVHOST, service.url(), data, dir.path() / "tmp",
                                                      options);
    host_->listen();
    const Json started = call("link_start");
    if (outcome(started) != "ok") throw std::runtime_error("link_start: " + outcome(started));
    const std::string code = started["ok"]["user_code"].get<std::string>();
    // Approving the user code in the service's state stands in for a player, so the following poll
    // must already report "approved".
    service.state().set_link_state(code, devservice::LinkState::approved);
    const Json polled = call("link_poll", Json{{"deviceToken", started["ok"]["device_token"]}});
    if (outcome(polled) != "ok" || polled["ok"]["status"] != "approved")
        throw std::runtime_error("link_poll: " + polled.dump());
    const Json listed = call("games_list");
    if (outcome(listed) != "ok") throw std::runtime_error("games_list: " + outcome(listed));
}

void Scene::stop() { host_.reset(); }

void Scene::offer(const std::string& version) {
    games().offer(version, std::string(LongRoad::slug));
    // With no host running there is nothing to reload; the next start() loads the catalogue
    // anyway.
    if (host_ && outcome(call("games_list")) != "ok") throw std::runtime_error("games_list failed");
}

void Scene::kill() {
    if (host_) host_->kill();
}

Json Scene::call(const std::string& cmd, const Json& args) {
    if (!host_) throw std::runtime_error("the dev host is not running");
    auto answer = host_->invoke(cmd, args);
    if (!answer) throw std::runtime_error(cmd + " got no answer");
    return *answer;
}

std::string Scene::run(const std::string& cmd, const std::string& slug) {
    return outcome(call(cmd, Json{{"slug", slug}}));
}

void Scene::install_ember() {
    ASSERT_EQ(run("game_install", "ember-trail"), "ok");
    expect_ember_untouched();
}

void Scene::expect_game(const std::string& slug, const Tree& files, const std::string& version,
                        const std::string& executable) {
    EXPECT_EQ(difference(files, tree_of(install_dir(slug))), "") << slug << " is not the exact build " << version;
    struct stat st {};
    // When stat fails, st stays zeroed, so the executable-bit check below fails as well.
    EXPECT_EQ(::stat((install_dir(slug) / executable).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << slug << ": the program lost its executable bit";

    const Json registry = call("games_installed");
    ASSERT_EQ(outcome(registry), "ok") << "installed.json is not readable";
    ASSERT_TRUE(registry["ok"].contains(slug)) << registry.dump();
    EXPECT_EQ(registry["ok"][slug]["version"], version);
    EXPECT_EQ(registry["ok"][slug]["executable"], executable);
}

void Scene::expect_ember_untouched() { expect_game("ember-trail", ember, "1.0", "bin/ember-trail"); }

}  // namespace orvane::faults
