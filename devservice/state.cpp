/*
 * Holds the dev service's shared state (the account, sign-in codes, sessions, fault switches and
 * the request log) behind the single mutex mu_. A sign-in runs create_link, then an approval
 * through set_link_state, then poll, which turns an approved code into a session once and marks
 * the code used. Whenever the account or the sessions change they are written to service.json in
 * data_dir, and the constructor reads them back; codes, faults and the log live only in memory.
 * Time comes from a test clock when one is set, else the system clock, and it also drives code
 * expiry. Also formats the timestamps and state names the endpoints send.
 */
#include "devservice/state.h"

#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::devservice {

namespace {

// The generator is static and shared by every caller, so it has a lock of its own; it is seeded
// once, and each character is drawn uniformly from alphabet, which must not be empty.
std::string random_text(std::size_t n, std::string_view alphabet) {
    static std::mutex mu;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(mu);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(rng)];
    return out;
}

// 32 characters, so a six-character code has 32^6 = 1,073,741,824 possible values.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // no 0/O, 1/I
constexpr std::string_view kHex = "0123456789abcdef";

// gmtime_r gives UTC broken-down time and writes only to the local tm.
std::tm utc(Clock::time_point t) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return tm;
}

// An empty optional becomes JSON null rather than a missing key, so account_json always yields all
// five keys.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Whole seconds in UTC with a Z suffix; to_time_t drops any fraction.
std::string rfc3339(Clock::time_point t) {
    char buf[32];
    std::tm tm = utc(t);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string http_date(Clock::time_point t) {
    // Fixed English names rather than locale-dependent strftime, giving the form "Sun, 06 Nov ...
    // GMT" that HTTP dates use.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm = utc(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

const char* to_string(LinkState s) {
    switch (s) {
        case LinkState::pending: return "pending";
        case LinkState::approved: return "approved";
        case LinkState::used: return "used";
        case LinkState::cancelled: return "cancelled";
        case LinkState::expired: return "expired";
        case LinkState::blocked: return "blocked";
    }
    // Reached only for a value outside the enum.
    return "pending";
}

// Accepts every state name plus the verbs approve, cancel, expire and block; pending and used have
// only their state names.
std::optional<LinkState> link_state_from(const std::string& s) {
    for (auto st : {LinkState::pending, LinkState::approved, LinkState::used, LinkState::cancelled,
                    LinkState::expired, LinkState::blocked})
        if (s == to_string(st)) return st;
    if (s == "approve") return LinkState::approved;
    if (s == "cancel") return LinkState::cancelled;
    if (s == "expire") return LinkState::expired;
    if (s == "block") return LinkState::blocked;
    return std::nullopt;
}

Json account_json(const Account& a) {
    return Json{{"account_id", a.account_id},
                {"username", a.username},
                {"email", opt(a.email)},
                {"profile_picture_url", opt(a.profile_picture_url)},
                {"preferred_language", opt(a.preferred_language)}};
}

// load() runs before any other thread can see this object, so it takes no lock.
State::State(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) { load(); }

Clock::time_point State::now() const {
    std::lock_guard lock(mu_);
    // The clock is read under the lock so that set_clock can replace it from another thread.
    return clock_ ? clock_() : Clock::now();
}

void State::set_clock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
}

// Only codes created afterwards use the new lifetime; expires_at is fixed at creation.
void State::set_link_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mu_);
    link_lifetime_ = lifetime;
}

Account State::account() const {
    std::lock_guard lock(mu_);
    return account_;
}

void State::set_account(const Account& account) {
    std::lock_guard lock(mu_);
    account_ = account;
    save_locked();
}

void State::set_legal_pending(bool pending) {
    std::lock_guard lock(mu_);
    account_.legal_pending = pending;
    save_locked();
}

// Codes are not saved to disk, so they are lost when the program restarts.
LinkCode State::create_link() {
    std::lock_guard lock(mu_);
    LinkCode c;
    do {
        c.user_code = random_text(6, kCodeAlphabet);
    } while (links_.count(c.user_code));
    c.device_token = random_text(40, kHex);
    // Default lifetime is 900 s, so a code made at t expires at t + 15 minutes.
    c.expires_at = (clock_ ? clock_() : Clock::now()) + link_lifetime_;
    links_[c.user_code] = c;
    return c;
}

std::optional<LinkCode> State::link_by_code(const std::string& user_code) const {
    std::lock_guard lock(mu_);
    auto it = links_.find(user_code);
    if (it == links_.end()) return std::nullopt;
    return it->second;
}

// Linear scan over all codes; the caller must already hold mu_.
LinkCode* State::find_device_locked(const std::string& device_token) {
    for (auto& [code, link] : links_)
        if (link.device_token == device_token) return &link;
    return nullptr;
}

std::optional<LinkCode> State::link_by_device(const std::string& device_token) const {
    std::lock_guard lock(mu_);
    for (const auto& [code, link] : links_)
        if (link.device_token == device_token) return link;
    return std::nullopt;
}

std::vector<LinkCode> State::links() const {
    std::lock_guard lock(mu_);
    std::vector<LinkCode> out;
    for (const auto& [code, link] : links_) out.push_back(link);
    return out;
}

// Any state may be set from any other, and expiry is not checked here.
bool State::set_link_state(const std::string& user_code, LinkState state) {
    std::lock_guard lock(mu_);
    auto it = links_.find(user_code);
    if (it == links_.end()) return false;
    it->second.state = state;
    return true;
}

std::pair<int, Json> State::poll(const std::string& device_token) {
    std::lock_guard lock(mu_);
    LinkCode* link = find_device_locked(device_token);
    if (!link) return {404, Json{{"success", false}, {"message", "This sign-in code is not known."}}};
    auto now = clock_ ? clock_() : Clock::now();
    // Expiry is checked lazily, only on a poll and only for pending codes: a pending code polled
    // at 901 s with a 900 s lifetime becomes expired, while an approved code past expires_at still
    // yields a session.
    if (link->state == LinkState::pending && now >= link->expires_at) link->state = LinkState::expired;
    switch (link->state) {
        case LinkState::pending: return {200, Json{{"success", true}, {"status", "pending"}}};
        case LinkState::approved: {
            // The code stays approved while terms are pending, so every poll answers 428 until
            // acceptance, and the next poll then hands out the session.
            if (account_.legal_pending)
                return {428, Json{{"success", false},
                                  {"status", "approved"},
                                  {"error", "legal_acceptance_required"},
                                  {"message", "Please review and accept the updated terms to continue."}}};
            // 48 hex characters after "ovs_"; marking the code used right after means it yields
            // only one session.
            std::string token = "ovs_" + random_text(48, kHex);
            sessions_[token] = account_.account_id;
            link->state = LinkState::used;
            save_locked();
            Json j{{"success", true}, {"status", "approved"}, {"app_token", token}};
            Json fields = account_json(account_);
            // The account's fields sit at the top level beside app_token, not nested.
            for (auto& [k, v] : fields.items()) j[k] = v;
            return {200, j};
        }
        case LinkState::used:
            // Approved before and collected: no second session for the same code.
            return {200, Json{{"success", true}, {"status", "approved"}}};
        case LinkState::cancelled:
            return {200, Json{{"success", false}, {"status", "cancelled"}, {"message", "Sign-in was cancelled."}}};
        case LinkState::expired:
            return {200, Json{{"success", false}, {"status", "expired"}, {"message", "This code has expired."}}};
        case LinkState::blocked:
            return {200, Json{{"success", false},
                              {"status", "blocked"},
                              {"message", "This sign-in was blocked for your account's safety."}}};
    }
    return {500, Json{{"success", false}}};
}

std::optional<Account> State::session(const std::string& token) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(token);
    // A session counts only while it maps to the current account id: set_account with another id
    // makes every earlier token fail without deleting it.
    if (it == sessions_.end() || it->second != account_.account_id) return std::nullopt;
    return account_;
}

// Issues a session for the current account directly, without a sign-in code.
std::string State::open_session() {
    std::lock_guard lock(mu_);
    std::string token = "ovs_" + random_text(48, kHex);
    sessions_[token] = account_.account_id;
    save_locked();
    return token;
}

void State::revoke(const std::string& token) {
    std::lock_guard lock(mu_);
    sessions_.erase(token);
    save_locked();
}

void State::revoke_all() {
    std::lock_guard lock(mu_);
    sessions_.clear();
    save_locked();
}

std::vector<std::string> State::sessions() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [token, id] : sessions_) out.push_back(token);
    return out;
}

void State::set_fault(const std::string& path, Fault fault) {
    std::lock_guard lock(mu_);
    faults_[path] = std::move(fault);
}

void State::clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::optional<Fault> State::take_fault(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = faults_.find(path);
    if (it == faults_.end()) return std::nullopt;
    Fault f = it->second;
    // times -1 (or any value at or below 0) never counts down; a positive count is decremented and
    // the entry erased at zero. With times 2, the first take returns a copy showing 2 and leaves 1
    // stored, the second returns 1 and removes it.
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return f;
}

void State::record(RecordedRequest request) {
    std::lock_guard lock(mu_);
    // The log keeps growing until clear_requests.
    log_.push_back(std::move(request));
}

std::vector<RecordedRequest> State::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

void State::clear_requests() {
    std::lock_guard lock(mu_);
    log_.clear();
}

void State::pause_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    // The lock is released while waiting, and the predicate makes a spurious wakeup wait again
    // rather than return.
    wake_.wait_for(lock, d, [&] { return shutting_down_; });
}

void State::shut_down() {
    std::lock_guard lock(mu_);
    // Never reset, so after shut_down every pause_for returns at once.
    shutting_down_ = true;
    wake_.notify_all();
}

// Sessions and the account survive a restart of the program, so a launcher
// that signed in stays signed in.
void State::save_locked() const {
    // With no data_dir nothing is written.
    if (data_dir_.empty()) return;
    Json j{{"account", account_json(account_)}, {"legal_pending", account_.legal_pending}, {"sessions", Json::object()}};
    for (const auto& [token, id] : sessions_) j["sessions"][token] = id;
    std::error_code ec;
    // Errors are ignored; a failed write leaves the previous service.json in place.
    std::filesystem::create_directories(data_dir_, ec);
    // Writing a temporary file and renaming it means a reader sees the whole old file or the whole
    // new one.
    auto tmp = data_dir_ / "service.json.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2);
        if (!out) return;
    }
    std::filesystem::rename(tmp, data_dir_ / "service.json", ec);
}

void State::load() {
    if (data_dir_.empty()) return;
    std::ifstream in(data_dir_ / "service.json");
    if (!in) return;
    try {
        Json j = Json::parse(in);
        const Json& a = j.at("account");
        // account_id, username and sessions are required; a missing one throws and ends in the
        // reset below.
        account_.account_id = a.at("account_id").get<std::int64_t>();
        account_.username = a.at("username").get<std::string>();
        auto get_opt = [&](const char* k) -> std::optional<std::string> {
            if (!a.contains(k) || a[k].is_null()) return std::nullopt;
            return a[k].get<std::string>();
        };
        account_.email = get_opt("email");
        account_.profile_picture_url = get_opt("profile_picture_url");
        account_.preferred_language = get_opt("preferred_language");
        // legal_pending is optional and defaults to false.
        account_.legal_pending = j.value("legal_pending", false);
        for (auto& [token, id] : j.at("sessions").items()) sessions_[token] = id.get<std::int64_t>();
    } catch (const std::exception&) {
        // A damaged state file starts the service afresh.
        account_ = Account{};
        sessions_.clear();
    }
}

}  // namespace orvane::devservice
