/*
 * Implements the recording fakes for the platform hooks. Each fake appends what it was asked to do
 * to a vector under its own mutex, and its reader returns a copy taken under that same lock, so a
 * test thread can read while the core's threads are still calling. The opener and the starter
 * throw runtime_error with fail_with before recording anything. TempDir picks a random name under
 * the system's temporary folder. TestCore places the core's data and temporary folders inside that
 * TempDir and gives the core shared pointers to the very fakes the test later inspects.
 */
#include "support/fakes.h"

#include <cstdlib>
#include <random>
#include <string_view>
#include <stdexcept>

namespace orvane::testing {

void RecordingOpener::open_url(const std::string& url) {
    // Throws before taking the lock or recording, so opened() lists only the opens that succeeded.
    if (fail_with) throw std::runtime_error(*fail_with);
    std::lock_guard lock(mu_);
    opened_.push_back(url);
}
void RecordingOpener::open_folder(const std::filesystem::path& folder) {
    if (fail_with) throw std::runtime_error(*fail_with);
    std::lock_guard lock(mu_);
    opened_.push_back(folder.string());
}
std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so the caller can iterate it while other threads keep
    // appending.
    return opened_;
}

void RecordingEvents::emit(std::string_view name, const Json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
}
std::vector<RecordingEvents::Event> RecordingEvents::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

void RecordingExit::request_exit(int code) {
    std::lock_guard lock(mu_);
    // A later request overwrites an earlier one; code() is empty until the first request arrives.
    code_ = code;
}
std::optional<int> RecordingExit::code() const {
    std::lock_guard lock(mu_);
    return code_;
}

// Returns whatever set() last stored, and an empty list before set() is ever called.
std::vector<std::filesystem::path> FakeProcessList::paths_in_use() {
    std::lock_guard lock(mu_);
    return paths_;
}
void FakeProcessList::set(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mu_);
    paths_ = std::move(paths);
}

void RecordingStarter::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir) {
    // Like the opener, a failing start leaves no entry in starts().
    if (fail_with) throw std::runtime_error(*fail_with);
    std::lock_guard lock(mu_);
    starts_.push_back({program, args, working_dir});
}
std::vector<RecordingStarter::Start> RecordingStarter::starts() const {
    std::lock_guard lock(mu_);
    return starts_;
}

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false when the name already exists, so a clash just draws another
    // random number; after 100 clashes the constructor gives up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto p = std::filesystem::temp_directory_path() / ("orvane-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}
TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner full access first, so remove_all can enter and empty any folder a test left
    // unreadable or unwritable. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

TestCore::TestCore(std::string website) {
    AppConfig config;
    config.website = std::move(website);
    // Both folders sit inside temp, so they disappear when temp is destroyed.
    config.data_dir = temp.path() / "data" / "com.orvane.launcher";
    config.temp_dir = temp.path() / "tmp";
    // Only the temporary folder is created up front; the data folder does not exist until
    // something makes it.
    std::filesystem::create_directories(config.temp_dir);
    // The second run of the install tests takes the path without streaming.
    if (const char* v = std::getenv("ORVANE_UNPACK_AFTER_DOWNLOAD"); v && std::string_view(v) == "1")
        config.unpack_while_downloading = false;
    // Platform receives copies of the shared pointers. The test and the core therefore share one
    // object per hook, and a test that later replaces a member of core->platform changes only what
    // the core calls.
    platform::Platform p;
    p.credentials = credentials;
    p.opener = opener;
    p.events = events;
    p.exit = exit;
    p.processes = processes;
    p.starter = starter;
    // The core is built last, after every fake it is handed is ready.
    core = std::make_unique<Core>(std::move(config), std::move(p));
}

}  // namespace orvane::testing
