#pragma once
// A server on loopback that serves build archives by byte ranges the way a
// download host does (206 with Content-Range), with switches for the ways a
// real one fails: a whole body for a range, refusals, a cut connection, a short
// answer, a pause point. Every request is recorded.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace orvane::delta_test {

class RangeServer {
public:
    struct Seen {
        std::string path;
        std::string range;  // without "bytes="
        std::string authorization;
    };
    // What the n-th request (0-based) gets instead of a normal 206.
    struct Fault {
        std::optional<int> status;           // answer this status with a small body
        bool whole = false;                  // 200 with the whole file
        std::optional<std::size_t> cut_after;  // close the connection after this many body bytes
        std::size_t short_by = 0;            // a complete 206 this many bytes shorter than asked
        std::size_t long_by = 0;             // a 206 this many bytes longer than asked (file permitting)
        bool no_content_range = false;
        bool shifted = false;                // a 206 whose Content-Range and bytes start one later than asked

        static Fault answer(int code) { Fault f; f.status = code; return f; }
        static Fault whole_file() { Fault f; f.whole = true; return f; }
        static Fault cut(std::size_t after) { Fault f; f.cut_after = after; return f; }
        static Fault shorter(std::size_t by) { Fault f; f.short_by = by; return f; }
        static Fault longer(std::size_t by) { Fault f; f.long_by = by; return f; }
        static Fault without_content_range() { Fault f; f.no_content_range = true; return f; }
        static Fault shift() { Fault f; f.shifted = true; return f; }
    };

    RangeServer() {
        loop_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        loop_.start();
    }

    void put(const std::string& path, std::string bytes) {
        std::lock_guard lock(mu_);
        files_[path] = std::make_shared<const std::string>(std::move(bytes));
    }
    std::string url(const std::string& path = "") const { return loop_.url(path); }

    // A hook the test sets while the server's threads may be answering: each
    // request takes its own copy when it starts.
    template <class F>
    class Hook {
    public:
        Hook& operator=(F f) {
            std::lock_guard lock(mu_);
            f_ = std::move(f);
            return *this;
        }
        F get() const {
            std::lock_guard lock(mu_);
            return f_;
        }

    private:
        mutable std::mutex mu_;
        F f_;
    };
    // Consulted for every request with its index; none means a normal answer.
    Hook<std::function<std::optional<Fault>(std::size_t n)>> faults;
    // Called after every piece of a 206 body is written, with the request's index
    // and the body bytes sent so far; it may block to hold the answer back.
    Hook<std::function<void(std::size_t n, std::size_t sent)>> after_piece;
    // Body pieces are this long.
    std::size_t piece = 16 * 1024;

    std::vector<Seen> requests() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& s : requests()) out.push_back(s.range);
        return out;
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const std::string> file;
        std::size_t n = 0;
        std::string range = req.get_header_value("Range");
        if (range.rfind("bytes=", 0) == 0) range.erase(0, 6);
        {
            std::lock_guard lock(mu_);
            n = seen_.size();
            seen_.push_back({req.path, range, req.get_header_value("Authorization")});
            auto it = files_.find(req.path);
            if (it != files_.end()) file = it->second;
        }
        // This server answers ranges itself; the library's own range handling
        // would rewrite every answer into a part. The request object is not
        // const where the library made it.
        const_cast<httplib::Request&>(req).ranges.clear();
        const auto faults_now = faults.get();
        const Fault fault = faults_now ? faults_now(n).value_or(Fault{}) : Fault{};
        if (!file) {
            res.status = 404;
            return;
        }
        if (fault.status) {
            res.status = *fault.status;
            res.set_content("refused", "text/plain");
            return;
        }
        const std::size_t size = file->size();
        std::size_t first = 0, last = size - 1;
        if (!fault.whole && !parse(range, size, first, last)) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (fault.shifted && first + 1 <= last) ++first;
        std::size_t length = last - first + 1;
        if (!fault.whole) {
            res.status = 206;
            if (!fault.no_content_range)
                res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(size));
            length -= std::min(length, fault.short_by);
            length += std::min(fault.long_by, size - first - length);
        } else {
            res.status = 200;
        }
        res.set_content_provider(length, "application/zip",
                                 [this, file, first, n, cut = fault.cut_after, after = after_piece.get()](
                                     std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                     std::size_t count = std::min(want, piece);
                                     if (cut) {
                                         if (offset >= *cut) return false;  // drops the connection
                                         count = std::min(count, *cut - offset);
                                     }
                                     if (!sink.write(file->data() + first + offset, count)) return false;
                                     if (after) after(n, offset + count);
                                     return true;
                                 });
    }

    static bool parse(const std::string& range, std::size_t size, std::size_t& first, std::size_t& last) {
        const auto dash = range.find('-');
        if (dash == std::string::npos || size == 0) return false;
        try {
            if (dash == 0) {
                const std::size_t count = std::stoull(range.substr(1));
                if (count == 0) return false;
                first = count >= size ? 0 : size - count;
                last = size - 1;
                return true;
            }
            first = std::stoull(range.substr(0, dash));
            last = std::min<std::size_t>(std::stoull(range.substr(dash + 1)), size - 1);
            return first <= last;
        } catch (const std::exception&) {
            return false;
        }
    }

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::vector<Seen> seen_;
    testing::Loopback loop_;  // last: stopped before anything its handlers use goes
};

}  // namespace orvane::delta_test
