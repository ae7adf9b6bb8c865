#include "delta/group_stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/crc32.h"
#include "base/user_error.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kLocalHeaderSize = 30;

std::uint32_t le(std::string_view b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The text of the last failed write or open; streams leave errno as the system set it.
UserError write_failure() {
    const int err = errno != 0 ? errno : EIO;
    return io_error(system_text(std::error_code(err, std::generic_category())));
}

}  // namespace

UserError damaged_download_error() {
    return UserError(ErrorCode::corrupted, "A downloaded file was damaged. Please try again.");
}

void create_parent_folders(const fs::path& root, std::string_view relative) {
    fs::path folder = root;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        folder /= fs::path(std::string(relative.substr(start, slash - start)));
        std::error_code ec;
        const auto status = fs::symlink_status(folder, ec);
        if (!ec && fs::is_directory(status)) continue;  // false for a link, whatever it points to
        if (!ec && fs::exists(status)) {
            fs::remove(folder, ec);
            if (ec) throw io_error(system_text(ec));
        }
        fs::create_directory(folder, ec);
        if (ec) throw io_error(system_text(ec));
    }
}

struct GroupStream::Entry {
    enum class Stage { header, names, data, trailer };

    std::size_t index = 0;
    const ArchiveEntry* info = nullptr;
    fs::path staged;
    std::ofstream out;
    char buffer[kStageWriteBuffer];
    std::size_t buffered = 0;
    std::uint32_t crc = 0;
    std::uint64_t written = 0;

    Stage stage = Stage::header;
    std::string header;
    std::uint64_t names_left = 0;  // file name and extra field of the local header
    std::uint64_t data_left = 0;

    bool deflate = false;
    bool stream_end = false;
    std::unique_ptr<inflate_state> z;  // DEFLATE entries only
    std::unique_ptr<unsigned char[]> inflated;

    // A damaged entry leaves nothing staged that a later run could mistake for it.
    [[noreturn]] void damaged() {
        out.close();
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw damaged_download_error();
    }

    void flush() {
        if (buffered == 0) return;
        errno = 0;
        out.write(buffer, static_cast<std::streamsize>(buffered));
        if (!out) throw write_failure();
        buffered = 0;
    }

    void write(const char* bytes, std::size_t n) {
        // More output than the directory promised is damage, and stopping here
        // keeps a lying entry from filling the disk.
        if (n > info->uncompressed_size - written) damaged();
        written += n;
        crc = crc32_update(crc, bytes, n);
        if (buffered + n > sizeof buffer) flush();
        if (n >= sizeof buffer) {
            errno = 0;
            out.write(bytes, static_cast<std::streamsize>(n));
            if (!out) throw write_failure();
            return;
        }
        std::copy(bytes, bytes + n, buffer + buffered);
        buffered += n;
    }

    void inflate_data(std::string_view bytes) {
        constexpr std::size_t kMostInput = std::size_t{1} << 30;  // the decoder counts input in 32 bits
        while (!bytes.empty() && !stream_end) {  // after the end of the stream nothing is data
            const std::string_view piece = bytes.substr(0, kMostInput);
            bytes.remove_prefix(piece.size());
            z->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
            z->avail_in = static_cast<std::uint32_t>(piece.size());
            // The decoder stops when the input is used up or the output buffer
            // is full; only a full buffer can leave more output to take.
            do {
                z->next_out = inflated.get();
                z->avail_out = static_cast<std::uint32_t>(kInflateBuffer);
                if (isal_inflate(z.get()) < 0) damaged();
                write(reinterpret_cast<const char*>(inflated.get()), kInflateBuffer - z->avail_out);
                stream_end = z->block_state == ISAL_BLOCK_FINISH;
            } while (!stream_end && z->avail_out == 0);
        }
    }
};

GroupStream::GroupStream(const std::vector<PlannedFile>& planned, std::vector<std::size_t> members,
                         fs::path staging, std::function<void(std::size_t)> on_finished)
    : planned_(planned), members_(std::move(members)), staging_(std::move(staging)),
      on_finished_(std::move(on_finished)) {
    if (members_.empty()) throw internal_error("an empty group of entries");
    std::uint64_t end = 0;
    for (std::size_t i : members_) {
        const ArchiveEntry& e = planned_.at(i).entry;
        // The stream only moves forwards, so members must not overlap.
        if (e.local_header_offset < end || e.data_end <= e.local_header_offset)
            throw internal_error("overlapping entries in one group");
        end = e.data_end;
    }
    start_ = offset_ = planned_[members_.front()].entry.local_header_offset;
    end_ = end;
}

GroupStream::~GroupStream() = default;

void GroupStream::start_entry() {
    const std::size_t index = members_[next_member_];
    const PlannedFile& file = planned_[index];
    auto e = std::make_unique<Entry>();
    e->index = index;
    e->info = &file.entry;
    if (file.entry.method != 0 && file.entry.method != 8)
        throw delta_unsupported(delta_reason::unknown_compression);
    create_parent_folders(staging_, file.path);
    e->staged = staging_ / fs::path(file.path);
    std::error_code ignored;
    fs::remove_all(e->staged, ignored);
    errno = 0;
    e->out.rdbuf()->pubsetbuf(nullptr, 0);  // the entry's own buffer is the only one
    e->out.open(e->staged, std::ios::binary | std::ios::trunc);
    if (!e->out) throw write_failure();
    if (file.entry.method == 8) {
        e->deflate = true;
        e->inflated = std::make_unique<unsigned char[]>(kInflateBuffer);
        e->z = std::make_unique<inflate_state>();
        isal_inflate_init(e->z.get());  // raw DEFLATE, full 32 KiB window
    }
    entry_ = std::move(e);
}

std::size_t GroupStream::take_header(std::string_view bytes) {
    Entry& e = *entry_;
    const std::size_t n = std::min(bytes.size(), kLocalHeaderSize - e.header.size());
    e.header.append(bytes.substr(0, n));
    if (e.header.size() < kLocalHeaderSize) return n;
    if (le(e.header, 0, 4) != kLocalSignature) e.damaged();
    e.names_left = le(e.header, 26, 2) + std::uint64_t{le(e.header, 28, 2)};
    e.data_left = e.info->compressed_size;
    // The data must fit between the header and the entry's end; a directory
    // that says otherwise does not describe these bytes.
    const std::uint64_t room = e.info->data_end - e.info->local_header_offset - kLocalHeaderSize;
    if (e.names_left > room || e.data_left > room - e.names_left) e.damaged();
    e.stage = Entry::Stage::names;
    return n;
}

void GroupStream::take_data(std::string_view bytes) {
    Entry& e = *entry_;
    if (e.deflate)
        e.inflate_data(bytes);
    else
        e.write(bytes.data(), bytes.size());
}

void GroupStream::finish_entry() {
    Entry& e = *entry_;
    if (e.stage != Entry::Stage::trailer) e.damaged();  // the range ended inside the header
    if (e.deflate && !e.stream_end) e.damaged();
    e.flush();
    errno = 0;
    e.out.close();
    if (e.out.fail()) throw write_failure();
    if (e.written != e.info->uncompressed_size || e.crc != e.info->crc32) e.damaged();
    const std::size_t index = e.index;
    entry_.reset();
    ++next_member_;
    on_finished_(index);
}

void GroupStream::feed(std::string_view bytes) {
    while (!bytes.empty() && !complete()) {
        const ArchiveEntry& info = planned_[members_[next_member_]].entry;
        if (offset_ < info.local_header_offset) {
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(info.local_header_offset - offset_, bytes.size()));
            bytes.remove_prefix(skip);
            offset_ += skip;
            continue;
        }
        if (!entry_) start_entry();
        Entry& e = *entry_;
        auto piece = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(info.data_end - offset_, bytes.size())));
        std::size_t used = 0;
        switch (e.stage) {
            case Entry::Stage::header: used = take_header(piece); break;
            case Entry::Stage::names:
                used = static_cast<std::size_t>(std::min<std::uint64_t>(e.names_left, piece.size()));
                e.names_left -= used;
                break;
            case Entry::Stage::data:
                used = static_cast<std::size_t>(std::min<std::uint64_t>(e.data_left, piece.size()));
                take_data(piece.substr(0, used));
                e.data_left -= used;
                break;
            case Entry::Stage::trailer: used = piece.size(); break;
        }
        if (e.stage == Entry::Stage::names && e.names_left == 0) e.stage = Entry::Stage::data;
        if (e.stage == Entry::Stage::data && e.data_left == 0) e.stage = Entry::Stage::trailer;
        bytes.remove_prefix(used);
        offset_ += used;
        if (offset_ == info.data_end) finish_entry();
    }
}

}  // namespace orvane
