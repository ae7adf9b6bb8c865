#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "api/ca_roots.h"
#include "base/identity.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/sockets.h"

namespace orvane::http {

namespace {

// The body queue between the network thread and the reader. A transfer pauses
// once this much (or two of its chunks, when larger) waits unread and resumes
// when the reader has taken half of it.
constexpr std::size_t kQueueLimit = kBodyQueueLimit;
// What CURLOPT_BUFFERSIZE accepts.
constexpr std::size_t kMinReceiveBuffer = 1024, kMaxReceiveBuffer = 512 * 1024;

// Connections are opened close-on-exec: a game or installer started while a
// connection is pooled gets no descriptor of it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return platform::open_socket(address->family, address->socktype, address->protocol);
}

// A header value must not end the header line early: that would let a value
// (a token from the service, say) add headers of its own.
bool header_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// A header line's name and value lose the optional white space around them,
// and the value the line's end after it.
constexpr std::string_view kHeaderSpace = " \t", kHeaderSpaceAndEnd = " \t\r\n";

}  // namespace

// Outside the unnamed namespace: Transfer below, which holds one, is not file-local.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    // Given by the caller before submission; read by the network thread.
    Request request;
    Settings settings;
    std::shared_ptr<const std::string> ca_blob;
    std::weak_ptr<Client::Impl> owner;

    // Network thread only.
    CURL* easy = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    Headers block;  // headers of the answer being received (redirects and 1xx reset it)
    std::uint64_t received = 0;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::size_t receive_buffer = CURL_MAX_WRITE_SIZE;
    std::size_t queue_limit = kQueueLimit;
    bool unannounced = false;  // body bytes queued since the reader was last woken
    // When a byte (of the head or the body) last arrived, or the transfer last
    // stopped being held back for its reader.
    std::chrono::steady_clock::time_point last_activity{};

    // Shared between the network thread and the reader.
    std::mutex mu;
    std::condition_variable cv;
    bool headers_ready = false;
    long status = 0;
    Headers headers;
    std::deque<Response::Chunk> queue;
    std::size_t queued = 0;
    bool paused = false;
    bool resume_requested = false;
    bool cancelled = false;
    bool done = false;
    std::optional<std::string> error;

    void publish_headers_locked(long code) {
        headers_ready = true;
        status = code;
        headers = std::move(block);
        block.clear();
    }
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::thread thread;

    std::mutex mu;
    bool stopping = false;
    std::vector<std::shared_ptr<Transfer>> to_add, to_resume, to_drop;

    std::map<CURL*, std::shared_ptr<Transfer>> active;  // network thread only

    std::mutex blobs_mu;
    std::map<std::string, std::shared_ptr<const std::string>> blobs;

    Impl() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        share = curl_share_init();
        if (!multi || !share) throw std::runtime_error("HTTP client: libcurl could not be initialised");
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
        // Used by the network thread alone, so it needs no lock callbacks.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    void start() {
        thread = std::thread([this] { run(); });
    }

    void shutdown() {
        {
            std::lock_guard lock(mu);
            if (stopping) return;
            stopping = true;
            curl_multi_wakeup(multi);
        }
        if (thread.joinable()) thread.join();
        for (auto& t : to_add) finish(*t, "the HTTP client has shut down");
        to_add.clear();
        for (auto& [easy, t] : active) {
            curl_multi_remove_handle(multi, easy);
            finish(*t, "the HTTP client has shut down");
        }
        active.clear();
        curl_multi_cleanup(multi);
        curl_share_cleanup(share);
    }

    std::shared_ptr<const std::string> ca_blob(const std::string& extra) {
        std::lock_guard lock(blobs_mu);
        auto& blob = blobs[extra];
        if (!blob) {
            std::string all(builtin_ca_bundle());
            if (!extra.empty()) {
                all += '\n';
                all += extra;
            }
            blob = std::make_shared<const std::string>(std::move(all));
        }
        return blob;
    }

    // The three requests from readers: each queues the transfer and wakes the thread.
    bool post(std::vector<std::shared_ptr<Transfer>> Impl::*list, std::shared_ptr<Transfer> t) {
        std::lock_guard lock(mu);
        if (stopping) return false;
        (this->*list).push_back(std::move(t));
        curl_multi_wakeup(multi);
        return true;
    }

    void run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> add, resume, drop;
            {
                std::lock_guard lock(mu);
                if (stopping) return;
                add.swap(to_add);
                resume.swap(to_resume);
                drop.swap(to_drop);
            }
            for (auto& t : add) begin(t);
            for (auto& t : drop) {
                if (!t->easy || !active.count(t->easy)) continue;
                end(t->easy, "the transfer was cancelled");
            }
            for (auto& t : resume) {
                if (!t->easy || !active.count(t->easy)) continue;
                {
                    std::lock_guard lock(t->mu);
                    t->paused = false;
                    t->resume_requested = false;
                }
                t->last_activity = std::chrono::steady_clock::now();
                // May deliver held-back data at once, through on_write.
                curl_easy_pause(t->easy, CURLPAUSE_CONT);
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                completed(msg->easy_handle, msg->data.result);
            }
            // Readers are woken once per round rather than for every piece
            // curl hands over: a fast body then costs a wake-up per read from
            // the connection, not one per 16 KiB.
            for (auto& [easy, t] : active)
                if (t->unannounced) {
                    t->unannounced = false;
                    t->cv.notify_all();
                }
            curl_multi_poll(multi, nullptr, 0, end_stalled(), nullptr);
        }
    }

    // Ends every transfer that has received nothing for its stall limit, and
    // returns how long the thread may sleep before the next one could be due.
    int end_stalled() {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        milliseconds sleep{1000};
        std::vector<std::pair<CURL*, milliseconds>> silent;
        for (auto& [easy, t] : active) {
            bool held;
            {
                std::lock_guard lock(t->mu);
                held = t->paused;
            }
            // Held back for a reader that lags (a throttled download, a slow
            // disk): the server is not silent, we are.
            if (held) {
                t->last_activity = now;
                continue;
            }
            const auto limit = t->settings.stall_limit;
            const auto quiet = duration_cast<milliseconds>(now - t->last_activity);
            if (quiet >= limit)
                silent.emplace_back(easy, limit);
            else
                sleep = std::min(sleep, limit - quiet + milliseconds(1));
        }
        for (const auto& [easy, limit] : silent) {
            const auto ms = limit.count();
            end(easy, ms % 1000 == 0 ? "no data arrived for " + std::to_string(ms / 1000) + " seconds"
                                     : "no data arrived for " + std::to_string(ms) + " ms");
        }
        return static_cast<int>(std::max<milliseconds::rep>(sleep.count(), 1));
    }

    void begin(const std::shared_ptr<Transfer>& t) {
        std::string problem;
        CURL* e = configure(*t, problem);
        if (!e) {
            finish(*t, problem);
            return;
        }
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
            curl_easy_cleanup(e);
            t->easy = nullptr;
            finish(*t, "the request could not be started");
            return;
        }
        t->last_activity = std::chrono::steady_clock::now();
        active[e] = t;
    }

    CURL* configure(Transfer& t, std::string& problem) {
        const Request& r = t.request;
        curl_slist* list = nullptr;
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (next) list = next;
            return next != nullptr;
        };
        bool has_accept = false;
        for (const auto& [name, value] : r.headers) {
            if (!header_safe(name) || !header_safe(value) || name.empty() || name.find(':') != std::string::npos) {
                problem = "a request header is not valid";
                curl_slist_free_all(list);
                return nullptr;
            }
            if (iequals(name, "Accept")) has_accept = true;
            add_header(name + ": " + value);
        }
        if (!has_accept) add_header("Accept: */*");
        // No "Expect: 100-continue" round trip before a body.
        add_header("Expect:");
        if (r.bearer) {
            if (!header_safe(*r.bearer)) {
                problem = "the session token cannot be sent in a header";
                curl_slist_free_all(list);
                return nullptr;
            }
            add_header("Authorization: Bearer " + *r.bearer);
        }
        t.header_list.reset(list);

        CURL* e = curl_easy_init();
        if (!e) {
            problem = "the request could not be created";
            return nullptr;
        }
        t.easy = e;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.get());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by Client::send, which decides what goes where.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.settings.connect_timeout.count()));
        if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
        if (t.receive_buffer != CURL_MAX_WRITE_SIZE)
            curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(t.receive_buffer));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_SHARE, share);

        // Only the roots built into the program (and the configured extras):
        // no file or folder of the system's own store.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_blob blob{const_cast<char*>(t.ca_blob->data()), t.ca_blob->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

        if (r.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        if (r.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
        } else if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        }
        return e;
    }

    static long response_code(CURL* e) {
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Header lines of every answer on the way, 1xx included; only the final
    // answer's block is handed to the reader.
    static size_t on_header(char* data, size_t size, size_t n, void* ud) {
        auto& t = *static_cast<Transfer*>(ud);
        size_t len = size * n;
        t.last_activity = std::chrono::steady_clock::now();
        std::string_view line(data, len);
        {
            std::lock_guard lock(t.mu);
            if (t.headers_ready) return len;  // trailers
        }
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            t.block.clear();
            return len;
        }
        if (trim(line, kHeaderSpace, kHeaderSpaceAndEnd).empty()) {
            long code = response_code(t.easy);
            if (code < 200) {  // an interim answer; the real one follows
                t.block.clear();
                return len;
            }
            std::lock_guard lock(t.mu);
            t.publish_headers_locked(code);
            t.cv.notify_all();
            return len;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !t.block.empty()) {
            t.block.back().second += ' ';
            t.block.back().second += trim(line, kHeaderSpace, kHeaderSpaceAndEnd);
            return len;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return len;
        t.block.emplace_back(std::string(trim(line.substr(0, colon), kHeaderSpace, kHeaderSpaceAndEnd)),
                             std::string(trim(line.substr(colon + 1), kHeaderSpace, kHeaderSpaceAndEnd)));
        return len;
    }

    static size_t on_write(char* data, size_t size, size_t n, void* ud) {
        auto& t = *static_cast<Transfer*>(ud);
        size_t len = size * n;
        t.last_activity = std::chrono::steady_clock::now();
        std::lock_guard lock(t.mu);
        if (t.cancelled) return 0;
        if (!t.headers_ready) t.publish_headers_locked(response_code(t.easy));
        if (t.queued >= t.queue_limit) {
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;  // curl keeps this data and offers it again on resume
        }
        // curl hands a read over in pieces of at most 16 KiB; a request with a
        // larger receive buffer gets them joined while the reader has not
        // taken the last one yet. A joined chunk counts as arrived with its
        // last piece, so a throttled reader gets no credit for it.
        const auto now = std::chrono::steady_clock::now();
        if (t.receive_buffer > CURL_MAX_WRITE_SIZE && !t.queue.empty() &&
            t.queue.back().bytes.size() + len <= t.receive_buffer) {
            t.queue.back().bytes.append(data, len);
            t.queue.back().arrived = now;
        } else {
            t.queue.push_back({std::string(data, len), now});
            if (t.receive_buffer > CURL_MAX_WRITE_SIZE) t.queue.back().bytes.reserve(t.receive_buffer);
        }
        t.queued += len;
        t.received += len;
        t.unannounced = true;
        return len;
    }

    void completed(CURL* e, CURLcode rc) {
        auto it = active.find(e);
        if (it == active.end()) return;
        Transfer& t = *it->second;
        std::optional<std::string> error;
        if (rc != CURLE_OK) {
            error = curl_easy_strerror(rc);
            if (t.errbuf[0]) *error += std::string(": ") + t.errbuf;
        } else {
            // A body is whole only when as many bytes arrived as were announced.
            curl_off_t announced = -1;
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            long code = response_code(e);
            bool has_body = t.request.method != "HEAD" && code != 204 && code != 304;
            std::uint64_t got;
            {
                std::lock_guard lock(t.mu);
                got = t.received;
            }
            if (has_body && announced >= 0 && static_cast<std::uint64_t>(announced) != got)
                error = "the connection closed after " + std::to_string(got) + " of " + std::to_string(announced) +
                        " bytes";
        }
        end(e, error);
    }

    // Takes the transfer off the multi handle (its connection goes back to the
    // pool when it was complete, and is closed otherwise) and tells the reader.
    void end(CURL* e, std::optional<std::string> error) {
        auto it = active.find(e);
        if (it == active.end()) return;
        auto t = it->second;
        active.erase(it);
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
        t->easy = nullptr;
        finish(*t, std::move(error));
    }

    static void finish(Transfer& t, std::optional<std::string> error) {
        std::lock_guard lock(t.mu);
        t.done = true;
        t.error = std::move(error);
        if (!t.headers_ready && !t.error) t.publish_headers_locked(0);
        t.cv.notify_all();
    }
};

// ---- Response ----

Response::Response(std::shared_ptr<Transfer> t, long status, Headers headers)
    : transfer_(std::move(t)), status_(status), headers_(std::move(headers)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        cancel();
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
    }
    return *this;
}
Response::~Response() { cancel(); }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::optional<std::string> Response::next_chunk(const Interrupt& interrupt) {
    auto chunk = next_timed_chunk(interrupt);
    if (!chunk) return std::nullopt;
    return std::move(chunk->bytes);
}

namespace {

// Waits on the transfer until `ready`, asking `interrupt` every
// kInterruptCheck; throws Interrupted (with the lock released) when it says so.
template <class Ready>
void wait_or_interrupt(Transfer& t, std::unique_lock<std::mutex>& lock, const Interrupt& interrupt, Ready ready) {
    if (!interrupt) {
        t.cv.wait(lock, ready);
        return;
    }
    while (!t.cv.wait_for(lock, kInterruptCheck, ready)) {
        lock.unlock();
        const bool stop = interrupt();
        lock.lock();
        if (stop && !ready()) throw Interrupted();
    }
}

}  // namespace

std::optional<Response::Chunk> Response::next_timed_chunk(const Interrupt& interrupt) {
    if (!transfer_) throw Error(Error::Kind::transport, "the transfer was cancelled");
    Transfer& t = *transfer_;
    std::unique_lock lock(t.mu);
    try {
        wait_or_interrupt(t, lock, interrupt, [&] { return !t.queue.empty() || t.done; });
    } catch (const Interrupted&) {
        lock.unlock();
        cancel();
        throw;
    }
    if (!t.queue.empty()) {
        Chunk chunk = std::move(t.queue.front());
        t.queue.pop_front();
        t.queued -= chunk.bytes.size();
        bool resume = t.paused && !t.resume_requested && t.queued < t.queue_limit / 2;
        if (resume) t.resume_requested = true;
        lock.unlock();
        if (resume)
            if (auto owner = t.owner.lock()) owner->post(&Client::Impl::to_resume, transfer_);
        return chunk;
    }
    if (t.error) throw Error(Error::Kind::transport, *t.error);
    return std::nullopt;
}

std::string Response::read_all(std::size_t limit) {
    std::string out;
    while (auto chunk = next_chunk()) {
        if (chunk->size() > limit - out.size()) {
            cancel();
            throw Error(Error::Kind::decode, "the answer is longer than " + std::to_string(limit) + " bytes");
        }
        out += *chunk;
    }
    return out;
}

std::size_t Response::buffered() const {
    if (!transfer_) return 0;
    std::lock_guard lock(transfer_->mu);
    return transfer_->queued;
}

void Response::cancel() {
    if (!transfer_) return;
    auto t = std::move(transfer_);
    bool running;
    {
        std::lock_guard lock(t->mu);
        running = !t->done;
        t->cancelled = true;
    }
    if (running)
        if (auto owner = t->owner.lock()) owner->post(&Client::Impl::to_drop, t);
}

// ---- Client ----

Client::Client() : impl_(std::make_shared<Impl>()) { impl_->start(); }

// Runs at process exit, before libcurl's and OpenSSL's own clean-up (they were
// initialised inside the constructor, so their exit handlers run after this).
Client::~Client() { impl_->shutdown(); }

Client& Client::shared() {
    static Client client;
    return client;
}

namespace {

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_https(std::string_view url) {
    return url.size() >= 8 && iequals(url.substr(0, 8), "https://");
}

}  // namespace

Response Client::send_one(const Request& request, const Settings& settings, const Interrupt& interrupt) {
    auto t = std::make_shared<Transfer>();
    t->request = request;
    t->settings = settings;
    if (request.receive_buffer) {
        t->receive_buffer = std::clamp(*request.receive_buffer, kMinReceiveBuffer, kMaxReceiveBuffer);
        t->queue_limit = std::max(kQueueLimit, 2 * t->receive_buffer);
    }
    t->ca_blob = impl_->ca_blob(settings.extra_ca_pem);
    t->owner = impl_;
    if (!impl_->post(&Impl::to_add, t)) throw Error(Error::Kind::transport, "the HTTP client has shut down");
    std::unique_lock lock(t->mu);
    try {
        wait_or_interrupt(*t, lock, interrupt, [&] { return t->headers_ready || t->done; });
    } catch (const Interrupted&) {
        lock.unlock();
        Response dropped(std::move(t), 0, {});  // its destructor drops the transfer
        throw;
    }
    if (!t->headers_ready) throw Error(Error::Kind::transport, t->error.value_or("no answer"));
    long status = t->status;
    Headers headers = t->headers;
    lock.unlock();
    Response response(std::move(t), status, std::move(headers));
    response.url_ = request.url;
    response.sent_bearer_ = request.bearer.has_value();
    return response;
}

Response Client::send(const Request& request, const Settings& settings, const Interrupt& interrupt) {
    Request hop = request;
    const auto deadline = request.timeout ? std::optional(std::chrono::steady_clock::now() + *request.timeout)
                                          : std::nullopt;
    for (int redirects = 0;; ++redirects) {
        Response response = send_one(hop, settings, interrupt);
        const auto location = response.header("Location");
        if (!is_redirect(response.status()) || !location) return response;
        response.cancel();  // its connection is not worth draining for a redirect
        if (redirects == kMaxRedirects)
            throw Error(Error::Kind::transport, "more than " + std::to_string(kMaxRedirects) + " redirects");
        auto next = resolve_website_url(hop.url, *location);
        if (!next) throw Error(Error::Kind::transport, "a redirect to an address that is not http or https");
        // What went encrypted never continues in clear.
        if (is_https(hop.url) && !is_https(*next))
            throw Error(Error::Kind::transport, "a redirect from https to http was refused");
        // The token goes nowhere but its origin, and not back there either once
        // the chain has left it: the hop that sent us back is not the origin's.
        if (!is_website_url(request.url, *next)) hop.bearer.reset();
        const long status = response.status();
        if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.reset();
            std::erase_if(hop.headers, [](const auto& h) { return iequals(h.first, "Content-Type"); });
        }
        hop.url = std::move(*next);
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left.count() <= 0) throw Error(Error::Kind::transport, "the request timed out");
            hop.timeout = left;
        }
    }
}

}  // namespace orvane::http
