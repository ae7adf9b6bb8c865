// /downloads/<slug>/<version>.zip: build archives on the website's origin,
// for holders of a session only, with byte ranges answered here rather than by
// the HTTP library (whose 416 lacks "Content-Range: bytes */SIZE" and which
// would slice a content provider a second time), and the per-archive switches.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "devservice/games_catalogue.h"
#include "devservice/routes.h"

namespace orvane::devservice {

namespace {

struct RangeAnswer {
    enum Kind { whole, part, unsatisfiable } kind = whole;
    std::uint64_t start = 0, length = 0;
};

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `total` bytes.
// Anything else (another unit, several ranges, bad syntax) is ignored and the
// whole body is sent, as a server may.
RangeAnswer answer_range(std::string_view header, std::uint64_t total) {
    RangeAnswer r;
    r.length = total;
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || header.substr(0, unit.size()) != unit) return r;
    std::string_view range_set = header.substr(unit.size());
    if (range_set.find(',') != std::string_view::npos) return r;
    auto dash = range_set.find('-');
    if (dash == std::string_view::npos) return r;
    std::string_view first = range_set.substr(0, dash), last = range_set.substr(dash + 1);
    std::uint64_t a = 0, b = 0;
    if (first.empty()) {  // the last n bytes
        if (!parse_number(last, b)) return r;
        if (b == 0 || total == 0) return {RangeAnswer::unsatisfiable, 0, 0};
        b = std::min(b, total);
        return {RangeAnswer::part, total - b, b};
    }
    if (!parse_number(first, a)) return r;
    if (last.empty()) {
        b = total == 0 ? 0 : total - 1;
    } else {
        if (!parse_number(last, b) || b < a) return r;
        b = std::min(b, total == 0 ? 0 : total - 1);
    }
    if (a >= total) return {RangeAnswer::unsatisfiable, 0, 0};
    return {RangeAnswer::part, a, b - a + 1};
}

const char* status_text(int status) {
    switch (status) {
        case 401: return "Sign in to download this game.";
        case 403: return "This download is not for you.";
        case 404: return "No such build.";
        case 416: return "The range asked for lies outside the archive.";
        case 429: return "Too many downloads. Slow down.";
        default: return "The download server failed.";
    }
}

// How long a stalled answer stays silent: for ever, as far as a client can
// tell; the service's shut-down ends it.
constexpr std::chrono::hours kSilence{24};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void serve_archive(State& state, const httplib::Request& req, httplib::Response& res) {
    auto catalogue = state.shared_games();
    const std::string slug = req.matches[1], version = req.matches[2];
    // Ranges are answered below; the library must not apply them again.
    const_cast<httplib::Request&>(req).ranges.clear();

    auto plain = [&](int status, std::uint64_t size_for_416) {
        res.status = status;
        if (status == 416) res.set_header("Content-Range", "bytes */" + std::to_string(size_for_416));
        res.set_content(std::string(status_text(status)) + "\n", "text/plain");
    };
    auto archive = catalogue->archive(slug, version);
    if (!archive) return plain(404, 0);
    auto token = bearer_token(req);
    if (!token || !state.session(*token)) return plain(401, 0);

    DownloadRecord record{slug, version, req.get_header_value("Range"), 0, 0, false, false};
    const ArchiveFault fault = catalogue->take_fault(slug, record.range).value_or(ArchiveFault{});
    const std::uint64_t total = archive->size + fault.extra_bytes;
    if (fault.status) {
        record.status = *fault.status;
        record.finished = record.complete = true;
        catalogue->begin_download(record);
        return plain(*fault.status, total);
    }

    if (fault.stall_head) {
        catalogue->begin_download(record);
        state.pause_for(kSilence);
        res.status = 503;
        return;
    }

    RangeAnswer range;
    range.length = total;
    if (!record.range.empty() && !fault.ignore_range) range = answer_range(record.range, total);
    if (range.kind == RangeAnswer::unsatisfiable) {
        record.status = 416;
        record.finished = record.complete = true;
        catalogue->begin_download(record);
        return plain(416, total);
    }
    auto file = std::make_shared<Fd>();
    file->fd = ::open(fault.serve_from.value_or(archive->file).c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) return plain(500, 0);

    res.status = range.kind == RangeAnswer::part ? 206 : 200;
    record.status = res.status;
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeAnswer::part)
        res.set_header("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(range.start + range.length - 1) + "/" +
                                            std::to_string(total));
    const std::size_t id = catalogue->begin_download(record);
    const std::uint64_t start = range.start, size = archive->size;
    const auto begun = std::chrono::steady_clock::now();
    res.set_content_provider(
        range.length, "application/zip",
        [&state, catalogue, file, fault, start, size, id, begun](size_t offset, size_t length, httplib::DataSink& sink) {
            if (fault.cut_after && offset >= *fault.cut_after) return false;  // hang up
            if (fault.stall_after && offset >= *fault.stall_after) {
                state.pause_for(kSilence);
                return false;
            }
            std::size_t n = std::min<std::size_t>(length, fault.rate ? 16 * 1024 : 64 * 1024);
            if (fault.cut_after) n = std::min<std::size_t>(n, *fault.cut_after - offset);
            if (fault.stall_after) n = std::min<std::size_t>(n, *fault.stall_after - offset);
            if (fault.rate) {
                // Paced from the start of the answer, so the average holds.
                auto due = begun + std::chrono::microseconds(offset * 1'000'000 / fault.rate);
                auto now = std::chrono::steady_clock::now();
                if (due > now)
                    state.pause_for(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                    std::chrono::milliseconds(1));
            }
            std::string buf(n, '\0');
            const std::uint64_t at = start + offset;
            std::size_t got = 0;
            while (got < n && at + got < size) {
                ssize_t r = ::pread(file->fd, buf.data() + got, std::min<std::uint64_t>(n - got, size - at - got),
                                    static_cast<off_t>(at + got));
                if (r <= 0) return false;
                got += static_cast<std::size_t>(r);
            }
            // Past the archive: the bytes that no one announced in the catalogue.
            for (std::size_t i = got; i < n; ++i) buf[i] = static_cast<char>('A' + (at + i) % 26);
            if (!sink.write(buf.data(), n)) return false;
            catalogue->progress_download(id, offset + n);
            return true;
        },
        [catalogue, id](bool success) { catalogue->end_download(id, success); });
}

}  // namespace

void add_archive_routes(httplib::Server& server, State& state) {
    get(server, state, R"(/downloads/([a-z0-9_-]{1,40})/([A-Za-z0-9._-]{1,64})\.zip)",
        [&state](const httplib::Request& req, httplib::Response& res) { serve_archive(state, req, res); });
    // Recorded like every other request, so a test can see the window fetch artwork.
    get(server, state, R"(/art/([a-z0-9_-]{1,40})/(cover|hero)\.svg)",
        [&state](const httplib::Request& req, httplib::Response& res) {
            auto svg = state.games().artwork(req.matches[1], req.matches[2]);
            if (!svg) {
                res.status = 404;
                return;
            }
            res.set_header("Cache-Control", "max-age=3600");
            res.set_content(*svg, "image/svg+xml");
        });
}

}  // namespace orvane::devservice
