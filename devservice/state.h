#pragma once
// Everything the dev service knows, shared by its endpoints: the account, the
// sign-in codes, the sessions, the fault switches and a log of requests. One
// lock; every method takes it for a short update.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::devservice {

class Catalogue;  // devservice/games_catalogue.h

using Clock = std::chrono::system_clock;
using Json = nlohmann::ordered_json;

struct Account {
    std::int64_t account_id = 1001;
    std::string username = "demo";
    std::optional<std::string> email = "demo@orvane.test";
    std::optional<std::string> profile_picture_url;
    std::optional<std::string> preferred_language = "en";
    bool legal_pending = false;  // updated terms wait for acceptance
};

enum class LinkState { pending, approved, used, cancelled, expired, blocked };

struct LinkCode {
    std::string user_code;
    std::string device_token;
    Clock::time_point expires_at;
    LinkState state = LinkState::pending;
};

// A switch for one path: answer with this instead of the real handler, after
// an optional delay, or cut the connection in the middle of the body.
struct Fault {
    std::optional<int> status;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool drop = false;     // announce a body and close the connection half way
    bool no_date = false;  // leave out the Date header
    int times = -1;        // how many requests it applies to; -1: until cleared
};

// The launcher release that api/apps/orvane-desktop/version.php names
// (devservice/version_release.cpp). Without an installer no `downloads` key is sent.
struct LauncherRelease {
    std::string version = "1.0.9";
    std::shared_ptr<const std::string> installer;  // the "linux" installer's bytes
    std::string sha256;                            // of `installer`, lower-case hex
};

// Switches that make the version answer or the installer download misbehave.
struct LauncherFault {
    std::optional<int> status;            // version.php answers this status...
    std::optional<std::string> body;      // ...and/or this body, verbatim
    bool wrong_sha256 = false;            // offer the digest of other bytes
    std::int64_t size_offset = 0;         // offer the installer's size plus this
    std::string origin;                   // offer the installer at this origin; empty: a path on ours
    std::optional<int> installer_status;  // the installer download answers this, without the file
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
};

class State {
public:
    explicit State(std::filesystem::path data_dir = {});

    // ---- time ----
    Clock::time_point now() const;
    // Tests fix the service's clock; nullptr returns to the system clock.
    void set_clock(std::function<Clock::time_point()> clock);
    void set_link_lifetime(std::chrono::seconds lifetime);

    // ---- account ----
    Account account() const;
    void set_account(const Account& account);
    void set_legal_pending(bool pending);

    // ---- sign-in codes ----
    LinkCode create_link();
    std::optional<LinkCode> link_by_code(const std::string& user_code) const;
    std::optional<LinkCode> link_by_device(const std::string& device_token) const;
    std::vector<LinkCode> links() const;
    // Moves a code to `state`; false when the code is unknown.
    bool set_link_state(const std::string& user_code, LinkState state);
    // The answer of a status poll (HTTP status and body); a poll after approval
    // hands out the session once.
    std::pair<int, Json> poll(const std::string& device_token);

    // ---- sessions ----
    std::optional<Account> session(const std::string& token) const;
    std::string open_session();
    void revoke(const std::string& token);
    void revoke_all();
    std::vector<std::string> sessions() const;

    // ---- faults and the request log ----
    void set_fault(const std::string& path, Fault fault);
    void clear_faults();
    // The fault for `path`, counted as used.
    std::optional<Fault> take_fault(const std::string& path);
    void record(RecordedRequest request);
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // ---- games and their archives (devservice/games_catalogue.h) ----
    Catalogue& games();
    std::shared_ptr<Catalogue> shared_games() const;
    void set_games(std::shared_ptr<Catalogue> games);  // once, before serving

    // ---- the launcher's releases (devservice/version_release.cpp) ----
    LauncherRelease launcher_release() const;
    // Names `version`; with an installer, the sample installer program for
    // "linux". Throws std::runtime_error when that program cannot be read.
    void publish_launcher(const std::string& version, bool with_installer = true);
    LauncherFault launcher_fault() const;
    void set_launcher_fault(LauncherFault fault);
    void reset_launcher();  // "1.0.9", no installer, no faults

    // Waits `d` or until shutdown, whichever comes first.
    void pause_for(std::chrono::milliseconds d);
    void shut_down();

private:
    void save_locked() const;
    void load();
    LinkCode* find_device_locked(const std::string& device_token);

    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool shutting_down_ = false;
    std::filesystem::path data_dir_;
    std::function<Clock::time_point()> clock_;
    std::chrono::seconds link_lifetime_{900};
    Account account_;
    std::map<std::string, LinkCode> links_;         // by user code
    std::map<std::string, std::int64_t> sessions_;  // token -> account
    std::map<std::string, Fault> faults_;
    std::vector<RecordedRequest> log_;
    std::shared_ptr<Catalogue> games_;
    LauncherRelease launcher_;
    LauncherFault launcher_fault_;
};

// Texts the service writes.
std::string rfc3339(Clock::time_point t);
std::string http_date(Clock::time_point t);
const char* to_string(LinkState s);
std::optional<LinkState> link_state_from(const std::string& s);
Json account_json(const Account& a);

}  // namespace orvane::devservice
