#include "games/stream_unpack.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "base/crc32.h"
#include "delta/plan.h"
#include "games/install_unpack.h"
#include "library/archive_path.h"
#include "platform/files.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// One 1 MiB buffer: the archive is read in pieces of a quarter of it, and
// kept files are read again in pieces of all of it.
constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kInput = kBuffer / 4;
// How often the count of entries done is written down while unpacking.
constexpr std::chrono::milliseconds kSaveEvery{200};

// What ends the streaming: the entry's bytes are not what the directory says
// (`damage`), or anything else, which sends the install to unpacking after
// the download.
struct StreamFailure {
    std::optional<EntryFault> damage;
};
const StreamFailure kNotDamage{};

// A failure of the file system is no damage of the build's.
class OutFile {
public:
    explicit OutFile(const fs::path& path) {
        try {
            file_ = platform::File(path, platform::OpenMode::replace, {.no_follow = true, .mode = 0644});
        } catch (const platform::FileError&) {
            throw kNotDamage;
        }
    }
    void write(const unsigned char* data, std::size_t size) {
        try {
            write_in_pieces(file_, data, size);
        } catch (const platform::FileError&) {
            throw kNotDamage;
        }
    }
    void close(std::optional<std::uint32_t> mode) {
        try {
            if (mode) file_.set_mode(*mode);
            // The disk starts on the file now, while the download goes on, so
            // that little is left for the wait before the build is registered.
            file_.start_writeback();
            file_.close();
        } catch (const platform::FileError&) {
            throw kNotDamage;
        }
    }

private:
    platform::File file_;
};

}  // namespace

std::optional<std::vector<StreamEntry>> plan_stream_unpack(const std::vector<ArchiveEntry>& directory,
                                                           std::string_view executable) {
    std::vector<StreamEntry> plan;
    plan.reserve(directory.size());
    std::map<std::string, bool> targets;  // path -> is a folder
    const std::vector<bool> written = unpacked_entries(directory, executable);
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const ArchiveEntry& e = directory[i];
        if (e.method != 0 && e.method != 8) return std::nullopt;
        if (e.method == 0 && e.compressed_size != e.uncompressed_size) return std::nullopt;
        StreamEntry s{e, {}, false};
        if (const auto path = entry_path(e.name); path && written[i]) {
            s.path = path->path;
            s.folder = path->folder;
            // The same path twice: the later entry wins in directory order,
            // which unpacking after the download keeps.
            if (!targets.emplace(s.path, s.folder).second) return std::nullopt;
        }
        plan.push_back(std::move(s));
    }
    std::stable_sort(plan.begin(), plan.end(), [](const StreamEntry& a, const StreamEntry& b) {
        return a.entry.local_header_offset < b.entry.local_header_offset;
    });
    for (std::size_t i = 1; i < plan.size(); ++i)
        if (plan[i].entry.local_header_offset == plan[i - 1].entry.local_header_offset) return std::nullopt;
    return plan;
}

StreamUnpack::StreamUnpack(fs::path download_dir, fs::path target, std::vector<StreamEntry> plan, SteadyNow now)
    : dir_(std::move(download_dir)),
      archive_(dir_ / "build.zip"),
      target_(std::move(target)),
      plan_(std::move(plan)),
      now_(std::move(now)) {}

StreamUnpack::~StreamUnpack() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    more_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
        save_count(done_);
    }
}

void StreamUnpack::on_disk(std::uint64_t bytes, bool fresh_start) {
    {
        std::lock_guard lock(mu_);
        // Fewer bytes than before, or none at all: the file was started again,
        // and nothing decoded from its earlier bytes may count.
        if (started_ && (bytes == 0 || bytes < available_)) {
            ++generation_;
            // Gone before a new byte is written, so that a run killed from
            // here on keeps none of them either.
            std::error_code ignored;
            fs::remove(dir_ / kUnpackedCountName, ignored);
        }
        available_ = bytes;
        if (!started_) {
            started_ = true;
            std::error_code ignored;
            if (fresh_start) {
                fs::remove_all(target_, ignored);
                fs::remove(dir_ / kUnpackedCountName, ignored);
            } else {
                done_ = load_count();
                kept_bytes_ = bytes;
            }
            try {
                archive_file_ = platform::File(archive_, platform::OpenMode::read);
            } catch (const platform::FileError&) {
                failed_ = true;
                through_ = kNoBytes;
                ended_ = true;  // no worker to wait for
                return;
            }
            worker_ = std::thread([this] { run(); });
        }
    }
    more_.notify_all();
}

std::optional<std::uint64_t> StreamUnpack::unpacked() const {
    const std::uint64_t through = through_;
    if (through == kNoBytes) return std::nullopt;
    return through;
}

void StreamUnpack::set_through(std::uint64_t through) {
    {
        std::lock_guard lock(mu_);
        through_ = through;
    }
    progressed_.notify_all();
}

std::optional<StreamUnpacked> StreamUnpack::finish(std::uint64_t size,
                                                   const std::function<void(std::uint64_t)>& progress) {
    {
        std::lock_guard lock(mu_);
        if (!started_) return std::nullopt;
        complete_ = size;
        available_ = size;
    }
    more_.notify_all();
    if (progress) {
        // Every figure the worker reaches is told, its last one included,
        // until it returns; none once it has failed.
        std::unique_lock lock(mu_);
        std::uint64_t told = kNoBytes;
        for (;;) {
            progressed_.wait(lock, [&] { return ended_ || through_ != told; });
            const std::uint64_t now = through_;
            if (now == told) break;  // ended, and nothing new
            told = now;
            if (now == kNoBytes) continue;
            lock.unlock();
            progress(now);
            lock.lock();
        }
    }
    if (worker_.joinable()) {
        worker_.join();
        save_count(done_);
    }
    std::lock_guard lock(mu_);
    // A pass over bytes the download wrote again since: its files came from
    // bytes that are not the verified file's.
    if (pass_generation_ != generation_) return std::nullopt;
    // Damage found in the verified file's own bytes is the build's: unpacking
    // it again would find the same.
    if (failed_ && damage_) throw damaged_build(EntryError{*damage_}.text());
    if (failed_ || !finished_) return std::nullopt;
    return result_;
}

void StreamUnpack::run() {
    try {
        for (;;) {
            try {
                unpack_all();
                break;
            } catch (const Restarted&) {
                // Nothing unpacked so far came from bytes still in the file.
                std::error_code ignored;
                fs::remove_all(target_, ignored);
                fs::remove(dir_ / kUnpackedCountName, ignored);
                done_ = 0;
                result_ = {};
                unflushed_.clear();
                set_through(0);
            }
        }
        std::lock_guard lock(mu_);
        finished_ = true;
    } catch (const Stopped&) {
    } catch (const StreamFailure& f) {
        std::lock_guard lock(mu_);
        failed_ = true;
        damage_ = f.damage;
        through_ = kNoBytes;
    } catch (...) {
        std::lock_guard lock(mu_);
        failed_ = true;
        through_ = kNoBytes;
    }
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    progressed_.notify_all();
}

void StreamUnpack::unpack_all() {
    {
        std::lock_guard lock(mu_);
        pass_generation_ = generation_;
    }
    done_ = keep_checked(std::min(done_, plan_.size()));
    set_through(done_ ? plan_[done_ - 1].entry.data_end : 0);
    saved_at_ = now_();
    for (std::size_t i = done_; i < plan_.size(); ++i) {
        unpack(plan_[i]);
        check_pass();  // an entry whose bytes were written again is not done
        done_ = i + 1;
        set_through(plan_[i].entry.data_end);
        const auto now = now_();
        if (now - saved_at_ >= kSaveEvery) {
            save_count(done_);
            saved_at_ = now;
        }
    }
}

void StreamUnpack::check_pass() {
    std::lock_guard lock(mu_);
    if (stopping_) throw Stopped{};
    if (generation_ != pass_generation_) throw Restarted{};
}

std::size_t StreamUnpack::keep_checked(std::size_t done) {
    // Entries a run before this one finished stay once their files are read
    // again and found whole (a power cut can leave a file of the right length
    // whose contents never reached the disk); from the first that is not,
    // everything is unpacked again.
    std::size_t kept = 0;
    for (; kept < done; ++kept) {
        check_pass();
        const StreamEntry& e = plan_[kept];
        // Only bytes that are in build.zip now were part of it when the entry
        // was unpacked: a run killed as it started the file again leaves it
        // shorter than the entries its record names.
        if (e.entry.data_end > kept_bytes_ || !intact(e)) break;
        if (!e.path.empty() && !e.folder) {
            result_.bytes += e.entry.uncompressed_size;
            if (e.entry.is_symlink()) result_.links.insert(e.path);
        }
    }
    return kept;
}

bool StreamUnpack::intact(const StreamEntry& e) {
    if (e.path.empty()) return true;  // nothing was written for it
    const fs::path path = target_ / fs::path(e.path);
    std::error_code ec;
    if (e.folder) return fs::is_directory(fs::symlink_status(path, ec));
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kBuffer);
    return unpacked_file_matches(path, e.entry, buffer_.get(), kBuffer);
}

bool unpacked_file_matches(const fs::path& file, const ArchiveEntry& entry, unsigned char* buffer, std::size_t size) {
    try {
        platform::File in(file, platform::OpenMode::read, {.no_follow = true, .sequential = true});
        if (!in.info().regular || in.size() != entry.uncompressed_size) return false;
        std::uint32_t crc = 0;
        while (const std::size_t n = in.read(buffer, size)) crc = crc32_update(crc, buffer, n);
        return crc == entry.crc32;
    } catch (const platform::FileError&) {
        return false;
    }
}

std::uint64_t StreamUnpack::wait_past(std::uint64_t offset) {
    std::unique_lock lock(mu_);
    more_.wait(lock, [&] {
        return stopping_ || generation_ != pass_generation_ || available_ > offset ||
               (complete_ && offset >= *complete_);
    });
    if (stopping_) throw Stopped{};
    if (generation_ != pass_generation_) throw Restarted{};
    if (available_ <= offset) throw kNotDamage;  // past the end of the whole archive
    return available_;
}

void StreamUnpack::read_at(std::uint64_t offset, unsigned char* into, std::size_t size) {
    while (size > 0) {
        const std::uint64_t available = wait_past(offset);
        const auto can = static_cast<std::size_t>(std::min<std::uint64_t>(available - offset, size));
        std::size_t n = 0;
        try {
            n = archive_file_.read_at(offset, into, can);
        } catch (const platform::FileError&) {
            throw kNotDamage;
        }
        if (n == 0) {
            // Shorter than announced: the download has just started the file
            // again and is about to say so.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        into += n;
        offset += n;
        size -= n;
    }
}

void StreamUnpack::unpack(const StreamEntry& s) {
    const ArchiveEntry& e = s.entry;
    // Every entry is decoded and checked; only those whose names the path
    // rule takes write anything, folders only themselves.
    std::optional<OutFile> out;
    if (!s.path.empty()) {
        const fs::path path = target_ / fs::path(s.path);
        std::error_code ec;
        fs::create_directories(s.folder ? path : path.parent_path(), ec);
        if (ec) throw kNotDamage;
        if (!s.folder) out.emplace(path);
    }
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kBuffer);
    unsigned char* const buffer = buffer_.get();
    std::uint64_t at = e.local_header_offset;
    try {
        decoder_.start(e, [&out](const unsigned char* bytes, std::size_t n) {
            if (out) out->write(bytes, n);
        });
        while (!decoder_.done()) {
            // The entry's bytes end where the next entry begins: a header
            // that claims more is no header of this directory's.
            if (at >= e.data_end) throw EntryError{EntryFault::inconsistent};
            const std::uint64_t available = wait_past(at);
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({available - at, e.data_end - at, kInput}));
            read_at(at, buffer, n);
            at += decoder_.feed(buffer, n);
            // How far through the archive the unpack is, inside this entry:
            // short of its end until it is checked, so that every entry that
            // ends within the figure is whole.
            set_through(std::min(at, e.data_end - 1));
        }
    } catch (const EntryError& error) {
        // An encrypted entry is for the unpack after the download to word.
        if (error.fault == EntryFault::encrypted || error.fault == EntryFault::unsupported_method) throw kNotDamage;
        throw StreamFailure{error.fault};
    }
    if (!out) return;
    out->close(unpacked_permissions(e.unix_flag ? std::optional<std::uint32_t>(e.unix_mode) : std::nullopt));
    unflushed_.push_back(target_ / fs::path(s.path));
    result_.bytes += decoder_.written();
    if (e.is_symlink()) result_.links.insert(s.path);
}

void StreamUnpack::save_count(std::size_t done) {
    // The files it names reach the disk first. The record itself is not
    // flushed: one lost to a power cut names fewer entries, or none, and a
    // resumed run reads every kept file again anyway.
    for (const fs::path& file : unflushed_) {
        try {
            // Open for writing (kept as it is): some systems flush only such.
            platform::File(file, platform::OpenMode::append, {.no_follow = true}).sync();
        } catch (const platform::FileError&) {
            return;  // the earlier record stays
        }
    }
    unflushed_.clear();
    const fs::path path = dir_ / kUnpackedCountName;
    fs::path tmp = path;
    tmp += ".tmp";
    try {
        write_file(tmp, std::to_string(done));
        // Only while the bytes the entries came from are still the file's.
        std::lock_guard lock(mu_);
        std::error_code ec;
        if (pass_generation_ == generation_) fs::rename(tmp, path, ec);
        else fs::remove(tmp, ec);
    } catch (const UserError&) {
        // Without the record a resumed run unpacks everything again.
    }
}

std::size_t StreamUnpack::load_count() {
    const auto text = [&]() -> std::optional<std::string> {
        try {
            return read_file_if_exists(dir_ / kUnpackedCountName, kCountMax);
        } catch (const UserError&) {
            return std::nullopt;
        }
    }();
    std::size_t n = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), n).ec != std::errc{}) return 0;
    return std::min(n, plan_.size());
}

}  // namespace orvane
