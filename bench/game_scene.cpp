/*
 * Sets up the benchmark's world and the helpers the benches share. A dev service on loopback is
 * started with the given archives, and a core is built against its URL, with its data and temp
 * folders under a scratch folder and its credentials in memory. The core is signed in, given a
 * profile and made to list the games, so the slug's build can be read from its library. The
 * destructor ends the core before the service, because the core's tasks and connections need the
 * service to finish. Other helpers parse arguments, record phase times, stage installs, run
 * external tools and take medians.
 */
#include "game_scene.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "auth/session.h"
#include "delta/manifest.h"
#include "devservice/games_catalogue.h"
#include "games/catalogue.h"
#include "games/install_unpack.h"
#include "library/store.h"
#include "platform/memory/memory_credentials.h"

extern char** environ;

namespace orvane::bench {

// Any unknown flag, or a flag missing its value, prints the usage and exits with status 2. --runs
// is raised to at least 1, and --host-option may be repeated. The function throws when the data
// folder has no build-A.zip.
BenchArgs parse_args(int argc, char** argv, int default_runs) {
    BenchArgs a;
    a.data = fs::path(ORVANE_SOURCE_DIR) / "build" / "bench-data";
    a.runs = default_runs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            a.data = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            a.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-tools") {
            a.tools = false;
        } else if (arg == "--host-option" && i + 1 < argc) {
            a.host_options.push_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--runs N] [--no-tools] [--host-option OPT]...\n", argv[0]);
            std::exit(2);
        }
    }
    if (!fs::exists(a.data / "www" / "build-A.zip"))
        throw std::runtime_error(a.data.string() + " holds no reference builds (see /work/shared/bench-data)");
    return a;
}

Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so pattern then holds the name
    // of the folder it created.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
}

Scratch::~Scratch() {
    // Errors are swallowed so that the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

// The launcher's own stores, in memory: nothing of a benchmark reaches the
// user's keyring or data folder.
std::unique_ptr<Core> scratch_core(const fs::path& scratch, const std::string& website,
                                   std::shared_ptr<platform::EventSink> events) {
    AppConfig config;
    config.website = website;
    config.data_dir = scratch / "data";
    config.temp_dir = scratch / "tmp";
    fs::create_directories(config.temp_dir);
    auto platform =
        platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), std::move(events), nullptr);
    return std::make_unique<Core>(std::move(config), std::move(platform));
}

devservice::Options service_options() {
    devservice::Options o;
    o.keep_alive_timeout_seconds = 1;  // stop() waits for idle connections
    return o;
}

}  // namespace

// Only game-progress events count. emplace keeps the first time seen for each phase and ignores
// later events of the same phase until clear(). The time is read before taking the lock, so
// waiting on the mutex does not shift it.
void PhaseClock::emit(std::string_view name, const Json& payload) {
    if (name != "game-progress") return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    first_.emplace(payload.value("phase", ""), now);
}

void PhaseClock::clear() {
    std::lock_guard lock(mu_);
    first_.clear();
}

// Gives nullopt for a phase not seen since the last clear().
std::optional<std::chrono::steady_clock::time_point> PhaseClock::first(const std::string& phase) const {
    std::lock_guard lock(mu_);
    auto it = first_.find(phase);
    if (it == first_.end()) return std::nullopt;
    return it->second;
}

GameScene::GameScene(std::string slug, const std::vector<std::pair<std::string, fs::path>>& archives,
                     const std::string& executable)
    : service_(service_options()), slug_(std::move(slug)) {
    // The service must run and list the archives before the core is given its URL and asked to
    // list games. catalogue_build reads the library that list_games fills, so the constructor
    // throws if the service does not list the slug.
    service_.start();
    for (const auto& [version, file] : archives) service_.state().games().add_archive(slug_, version, file, executable);
    core_ = scratch_core(scratch_.path(), service_.url(), phases_);
    store_token(*core_, service_.state().open_session());
    save_profile(*core_, Profile{1001, "bench", {}, {}, {}}, true);
    list_games(*core_);
    auto build = catalogue_build(core_->library, slug_);
    if (!build) throw std::runtime_error("the dev service does not list " + slug_);
    build_ = *build;
}

GameScene::~GameScene() {
    core_.reset();  // its tasks and connections end before the service stops
    service_.stop();
}

fs::path GameScene::install_dir() const { return store::install_dir(core_->config, slug_); }

void GameScene::uninstall() {
    // Removes the install, patch and download folders, then drops the slug from the registry, so
    // the next install starts from nothing.
    for (const auto& dir : {install_dir(), store::patch_dir(core_->config, slug_),
                            store::download_dir(core_->config, slug_)})
        fs::remove_all(dir);
    update_registry(*core_, [&](Registry& r) { r.erase(slug_); });
}

void GameScene::install_copy(const fs::path& tree, const fs::path& archive, const std::string& version) {
    // Stages a build as installed without downloading it. The tree is copied in place, the
    // manifest is built from the archive under the given version, and the registry size is the sum
    // of the manifest's file sizes.
    uninstall();
    fs::create_directories(install_dir().parent_path());
    fs::copy(tree, install_dir(), fs::copy_options::recursive);
    Build build = build_;
    // As every install leaves it: the build's program runnable, whatever its
    // mode in the tree it was copied from (else a verify mends its mode).
    fs::permissions(install_dir() / fs::path(build.executable),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    build.version = version;
    const Manifest manifest = build_manifest(archive, build);
    save_manifest(core_->config, slug_, manifest);
    std::uint64_t size = 0;
    for (const auto& [path, sum] : manifest.files) size += sum.size;
    update_registry(*core_, [&](Registry& r) { r[slug_] = InstalledGame{version, build.executable, size}; });
}

std::vector<fs::path> files_below(const fs::path& tree) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file()) out.push_back(e.path());
    // Sorting makes common_program pick the same file on every run.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first file of tree_a, in sorted order, that is also a regular file at the same
// relative path in tree_b. For example, a/x and a/y against a tree holding only y gives "y".
std::string common_program(const fs::path& tree_a, const fs::path& tree_b) {
    for (const auto& file : files_below(tree_a)) {
        const fs::path relative = fs::relative(file, tree_a);
        if (fs::is_regular_file(tree_b / relative)) return relative.generic_string();
    }
    throw std::runtime_error("the builds share no file");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the two middle values: {4,1,3,2} sorts to 1,2,3,4 and gives (2+3)/2 =
    // 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

namespace {

// The tool's stdout and stderr go to /dev/null. The result is -1 when spawning or waiting fails or
// the tool ends by a signal, and its exit status otherwise.
int run_quietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

double time_tool(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = run_quietly(args);
    // The wall time includes starting the process, and it is taken before the exit status is
    // checked.
    const double seconds = seconds_since(start);
    if (rc != 0) throw std::runtime_error(args.front() + " failed (exit " + std::to_string(rc) + ")");
    return seconds;
}

// Looks for an executable file named `name` in each PATH entry, in order, and uses /usr/bin:/bin
// when PATH is unset.
bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        // The last entry has no colon after it, so the search ends there.
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace orvane::bench
