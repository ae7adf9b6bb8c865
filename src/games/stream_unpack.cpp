#include "games/stream_unpack.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "base/crc32.h"
#include "games/install_unpack.h"
#include "games/unpack_entry.h"
#include "library/archive_path.h"
#include "platform/files.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kLocalHeaderSize = 30;
// As in unpack_entry.cpp: one 1 MiB buffer, a quarter of it for compressed
// input while inflating, written out in 256 KiB pieces.
constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kInput = kBuffer / 4;
constexpr std::size_t kOutput = kBuffer - kInput;
// How often the count of entries done is written down while unpacking.
constexpr std::chrono::milliseconds kSaveEvery{200};

// What ends the streaming: the entry's bytes are not what the directory says
// (`damaged`, with libzip's word for it), or anything else, which sends the
// install to unpacking after the download.
struct StreamFailure {
    int damaged = 0;  // a libzip error code, 0 when not damage
};
constexpr StreamFailure kNotDamage{};
constexpr StreamFailure kInconsistent{ZIP_ER_INCONS};

std::uint32_t le(const unsigned char* b, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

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

std::optional<std::vector<StreamEntry>> plan_stream_unpack(const std::vector<ArchiveEntry>& directory) {
    std::vector<StreamEntry> plan;
    plan.reserve(directory.size());
    std::map<std::string, bool> targets;  // path -> is a folder
    for (const ArchiveEntry& e : directory) {
        if (e.method != 0 && e.method != 8) return std::nullopt;
        if (e.method == 0 && e.compressed_size != e.uncompressed_size) return std::nullopt;
        StreamEntry s{e, {}, false};
        if (const auto path = entry_path(e.name)) {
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

StreamUnpack::StreamUnpack(fs::path download_dir, fs::path target, std::vector<StreamEntry> plan)
    : dir_(std::move(download_dir)),
      archive_(dir_ / "build.zip"),
      target_(std::move(target)),
      plan_(std::move(plan)) {}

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
        if (started_ && bytes < available_) restarted_ = true;  // the file was started again
        available_ = bytes;
        if (!started_) {
            started_ = true;
            std::error_code ignored;
            if (fresh_start) {
                fs::remove_all(target_, ignored);
                fs::remove(dir_ / kUnpackedCountName, ignored);
            } else {
                done_ = load_count();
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
    // Damage found in bytes the download never wrote again is the build's:
    // the archive is whole and verified, and unpacking it again would find
    // the same.
    if (failed_ && damage_ && !restarted_) throw damaged_build(zip_text(damage_));
    if (failed_ || !finished_) return std::nullopt;
    return result_;
}

void StreamUnpack::run() {
    try {
        // Entries a run before this one finished stay, once their files are
        // found whole; from the first that is not, everything is unpacked again.
        std::size_t kept = 0;
        for (; kept < std::min(done_, plan_.size()); ++kept) {
            const StreamEntry& e = plan_[kept];
            if (e.path.empty()) continue;
            std::error_code ec;
            const auto status = fs::symlink_status(target_ / fs::path(e.path), ec);
            if (e.folder ? !fs::is_directory(status)
                         : !fs::is_regular_file(status) ||
                               fs::file_size(target_ / fs::path(e.path), ec) != e.entry.uncompressed_size || ec)
                break;
            if (!e.folder) {
                result_.bytes += e.entry.uncompressed_size;
                if (e.entry.is_symlink()) result_.links.insert(e.path);
            }
        }
        done_ = kept;
        set_through(kept ? plan_[kept - 1].entry.data_end : 0);
        saved_at_ = std::chrono::steady_clock::now();
        for (std::size_t i = done_; i < plan_.size(); ++i) {
            unpack(plan_[i]);
            done_ = i + 1;
            set_through(plan_[i].entry.data_end);
            const auto now = std::chrono::steady_clock::now();
            if (now - saved_at_ >= kSaveEvery) {
                save_count(done_);
                saved_at_ = now;
            }
        }
        std::lock_guard lock(mu_);
        finished_ = true;
    } catch (const Stopped&) {
    } catch (const StreamFailure& f) {
        std::lock_guard lock(mu_);
        failed_ = true;
        damage_ = f.damaged;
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

std::uint64_t StreamUnpack::wait_past(std::uint64_t offset) {
    std::unique_lock lock(mu_);
    more_.wait(lock, [&] { return stopping_ || available_ > offset || (complete_ && offset >= *complete_); });
    if (stopping_) throw Stopped{};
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
    // The local header must be the one the directory describes.
    unsigned char header[kLocalHeaderSize];
    read_at(e.local_header_offset, header, kLocalHeaderSize);
    if (le(header, 4) != kLocalSignature) throw kInconsistent;
    const std::uint32_t flags = le(header + 6, 2);
    if ((flags & 1) != 0) throw kNotDamage;  // encrypted: unpacking afterwards says what it makes of it
    if (le(header + 8, 2) != e.method) throw kInconsistent;
    if ((flags & 8) == 0) {  // sizes and CRC here, not only in a trailing descriptor
        const auto agrees = [](std::uint32_t local, std::uint64_t directory) {
            return local == 0xFFFFFFFFu || local == directory;
        };
        if (le(header + 14, 4) != e.crc32 || !agrees(le(header + 18, 4), e.compressed_size) ||
            !agrees(le(header + 22, 4), e.uncompressed_size))
            throw kInconsistent;
    }
    const std::uint32_t name_length = le(header + 26, 2);
    const std::uint32_t extra_length = le(header + 28, 2);
    std::string name(name_length, '\0');
    read_at(e.local_header_offset + kLocalHeaderSize, reinterpret_cast<unsigned char*>(name.data()), name.size());
    if (utf8_lossy(name) != e.name) throw kInconsistent;
    const std::uint64_t data = e.local_header_offset + kLocalHeaderSize + name_length + extra_length;
    if (data > e.data_end || e.compressed_size > e.data_end - data) throw kInconsistent;

    if (s.path.empty()) return;  // a name the path rule refuses: nothing written
    const fs::path path = target_ / fs::path(s.path);
    std::error_code ec;
    if (s.folder) {
        fs::create_directories(path, ec);
        if (ec) throw kNotDamage;
        return;
    }
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw kNotDamage;

    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kBuffer);
    unsigned char* const buffer = buffer_.get();
    OutFile out(path);
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    const auto emit = [&](const unsigned char* bytes, std::size_t n) {
        written += n;
        // More than the directory says is damage already: not worth writing.
        if (written > e.uncompressed_size) throw kInconsistent;
        crc = crc32_update(crc, bytes, n);
        out.write(bytes, n);
    };
    std::uint64_t at = data;
    std::uint64_t left = e.compressed_size;
    // The next piece of the entry's data that is on disk, at most `most` bytes.
    const auto next_piece = [&](unsigned char* into, std::size_t most) {
        const std::uint64_t available = wait_past(at);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({available - at, left, most}));
        read_at(at, into, n);
        at += n;
        left -= n;
        return n;
    };
    // How far through the archive the unpack is, inside this entry: short of
    // its end until it is checked, so that every entry that ends within the
    // figure is whole.
    const auto advanced = [&] { set_through(std::min(at, e.data_end - 1)); };
    if (e.method == 0) {
        while (left > 0) {
            const std::size_t n = next_piece(buffer, kBuffer);
            emit(buffer, n);
            advanced();
        }
    } else {
        if (!inflate_) inflate_ = std::make_unique<inflate_state>();
        inflate_state& z = *inflate_;
        isal_inflate_init(&z);  // raw DEFLATE, full 32 KiB window
        unsigned char* const output = buffer + kInput;
        while (z.block_state != ISAL_BLOCK_FINISH) {
            if (z.avail_in == 0) {
                if (left == 0) throw StreamFailure{ZIP_ER_COMPRESSED_DATA};  // the data ended before the stream did
                z.next_in = buffer;
                z.avail_in = static_cast<std::uint32_t>(next_piece(buffer, kInput));
            }
            z.next_out = output;
            z.avail_out = static_cast<std::uint32_t>(kOutput);
            if (isal_inflate(&z) < 0) throw StreamFailure{ZIP_ER_COMPRESSED_DATA};
            emit(output, kOutput - z.avail_out);
            advanced();
        }
    }
    if (written != e.uncompressed_size) throw kInconsistent;
    if (crc != e.crc32) throw StreamFailure{ZIP_ER_CRC};
    out.close(unpacked_permissions(e.unix_flag ? std::optional<std::uint32_t>(e.unix_mode) : std::nullopt));
    result_.bytes += written;
    if (e.is_symlink()) result_.links.insert(s.path);
}

void StreamUnpack::save_count(std::size_t done) {
    // Not flushed to the disk: it guards against a killed process, whose
    // written files the system keeps, and entries are checked by size on resume.
    const fs::path path = dir_ / kUnpackedCountName;
    fs::path tmp = path;
    tmp += ".tmp";
    try {
        write_file(tmp, std::to_string(done));
        std::error_code ec;
        fs::rename(tmp, path, ec);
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
