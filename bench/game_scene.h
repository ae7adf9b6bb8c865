#pragma once
// What the game benchmarks share: the reference builds served by the dev
// service on loopback as builds of one game, a launcher core signed in to it in
// a scratch folder under /tmp, an installed copy of a build laid down the way
// an install leaves it, and the plumbing to time the standard tools.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/game.h"
#include "devservice/service.h"
#include "platform/host.h"

namespace orvane::bench {

namespace fs = std::filesystem;

// The command line every game benchmark takes: --data DIR (the reference
// builds, default build/bench-data of the repository) and --runs N.
struct BenchArgs {
    fs::path data;
    int runs = 5;
    bool tools = true;  // --no-tools: skip the standard tools
    std::vector<std::string> host_options;  // --host-option OPT: passed on to a dev host the benchmark starts
};
BenchArgs parse_args(int argc, char** argv, int default_runs);

// A fresh folder under /tmp, removed with everything in it at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// When each phase of the game-progress events was first seen since the last
// clear(), to split a command's time into its stages.
class PhaseClock : public platform::EventSink {
public:
    void emit(std::string_view name, const Json& payload) override;
    void clear();
    std::optional<std::chrono::steady_clock::time_point> first(const std::string& phase) const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::chrono::steady_clock::time_point> first_;
};

// The dev service serving `archives` (version -> file, the last one offered)
// as builds of the game `slug`, and a core signed in to it whose catalogue
// lists that game.
class GameScene {
public:
    GameScene(std::string slug, const std::vector<std::pair<std::string, fs::path>>& archives,
              const std::string& executable);
    ~GameScene();

    Core& core() { return *core_; }
    PhaseClock& phases() { return *phases_; }
    devservice::DevService& service() { return service_; }
    const std::string& slug() const { return slug_; }
    const Build& build() const { return build_; }  // the offered one
    const fs::path& scratch() const { return scratch_.path(); }
    fs::path install_dir() const;

    // Lays `tree` down as the installed game at `version` of `archive`: the
    // files copied, the manifest made from the archive's directory by the
    // install's own planning rules, the registry entry. Anything left from
    // before (install, staging and partial-download folders) goes first.
    void install_copy(const fs::path& tree, const fs::path& archive, const std::string& version);
    // Removes the installed game, its working folders and its registry entry.
    void uninstall();

private:
    Scratch scratch_;
    devservice::DevService service_;
    std::string slug_;
    std::shared_ptr<PhaseClock> phases_ = std::make_shared<PhaseClock>();
    std::unique_ptr<Core> core_;
    Build build_;
};

// A file of `tree` that both trees hold at the same relative path, to serve as
// the build's program (the reference builds name none).
std::string common_program(const fs::path& tree_a, const fs::path& tree_b);

// The regular files below `tree`, sorted.
std::vector<fs::path> files_below(const fs::path& tree);

// Runs `args` (no shell) with stdout and stderr to /dev/null and returns the
// seconds it took. Throws std::runtime_error when it cannot start or fails.
double time_tool(const std::vector<std::string>& args);
bool have_tool(const std::string& name);

double seconds_since(std::chrono::steady_clock::time_point start);
double median(std::vector<double> v);

}  // namespace orvane::bench
