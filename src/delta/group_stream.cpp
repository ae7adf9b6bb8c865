/*
 * Turns the bytes of one ranged request into staged files, one planned entry at a time. The
 * constructor checks that the members come in ascending, non-overlapping order and derives the
 * byte range to request. feed tracks the archive offset: it skips the bytes before each member's
 * local header and starts an entry when its header is reached. Starting an entry creates its
 * folders, opens the staged file and hands the decoder a writer for that file. feed then decodes
 * up to the data end, and when the offset reaches the data end the entry finishes and on_finished
 * is called. One decoder is reused for every member.
 */
#include "delta/group_stream.h"

#include <algorithm>
#include <system_error>

#include "base/user_error.h"
#include "platform/file_system.h"
#include "zip/entry.h"

namespace orvane {

namespace fs = std::filesystem;

UserError damaged_download_error() {
    return UserError(ErrorCode::corrupted, "A downloaded file was damaged. Please try again.");
}

// For "a/b/c.txt", this creates root/a and then root/a/b. The component after the last slash is
// never created.
void create_parent_folders(const fs::path& root, std::string_view relative) {
    fs::path folder = root;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        folder /= fs::path(std::string(relative.substr(start, slash - start)));
        std::error_code ec;
        const auto status = fs::symlink_status(folder, ec);
        if (!ec && fs::is_directory(status)) continue;  // false for a link, whatever it points to
        // A file or link where a folder belongs is removed before the folder is created.
        if (!ec && fs::exists(status)) {
            fs::remove(folder, ec);
            if (ec) throw io_error(system_text(ec));
        }
        fs::create_directory(folder, ec);
        if (ec) throw io_error(system_text(ec));
    }
}

struct GroupStream::Entry {
    std::size_t index = 0;
    fs::path staged;
    platform::File out;

    // A damaged entry leaves nothing staged that a later run could mistake for it.
    [[noreturn]] void damaged() {
        // Replaces the open file with an empty one before the staged path is removed.
        out = platform::File();
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw damaged_download_error();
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
    // first_byte is the first member's header, and last_byte is end_ minus 1, which is the last
    // member's data end.
    start_ = offset_ = planned_[members_.front()].entry.local_header_offset;
    end_ = end;
}

GroupStream::~GroupStream() = default;

void GroupStream::start_entry() {
    const std::size_t index = members_[next_member_];
    const PlannedFile& file = planned_[index];
    // Only method 0 (stored) and method 8 (deflate) are decoded.
    if (file.entry.method != 0 && file.entry.method != 8)
        throw delta_unsupported(delta_reason::unknown_compression);
    create_parent_folders(staging_, file.path);
    auto e = std::make_unique<Entry>();
    e->index = index;
    e->staged = staging_ / fs::path(file.path);
    std::error_code ignored;
    // Clears any earlier staged copy at this path, even a folder, so that the open below creates a
    // fresh file.
    fs::remove_all(e->staged, ignored);
    try {
        e->out = platform::File(e->staged, platform::OpenMode::replace, {.no_follow = true, .mode = 0666});
    } catch (const platform::FileError& error) {
        throw io_error(error.what());
    }
    // The decoder is created once and started again for each member.
    if (!decoder_) decoder_ = std::make_unique<EntryDecoder>();
    platform::File& out = e->out;
    // The writer captures out by reference. This stays valid after entry_ takes ownership, because
    // the Entry lives on the heap and only the pointer moves.
    decoder_->start(file.entry, [&out](const unsigned char* bytes, std::size_t n) {
        try {
            out.write(bytes, n);
        } catch (const platform::FileError& error) {
            throw io_error(error.what());
        }
    });
    entry_ = std::move(e);
}

void GroupStream::finish_entry() {
    Entry& e = *entry_;
    // The entry's data end was reached but the decoder still expects bytes, so the entry counts as
    // damaged.
    if (!decoder_->done()) e.damaged();  // the entry's bytes ended before its data did
    try {
        e.out.close();
    } catch (const platform::FileError& error) {
        throw io_error(error.what());
    }
    const std::size_t index = e.index;
    // entry_ is cleared and next_member_ advanced before on_finished runs, so the callback already
    // sees this member as finished.
    entry_.reset();
    ++next_member_;
    on_finished_(index);
}

void GroupStream::feed(std::string_view bytes) {
    while (!bytes.empty() && !complete()) {
        const ArchiveEntry& info = planned_[members_[next_member_]].entry;
        if (offset_ < info.local_header_offset) {
            // For example, with offset_ at 1000, the header at 1030 and a 50-byte chunk, 30 bytes
            // are skipped and the remaining 20 go through the loop again.
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(info.local_header_offset - offset_, bytes.size()));
            bytes.remove_prefix(skip);
            offset_ += skip;
            continue;
        }
        if (!entry_) start_entry();
        // The piece never extends past the current member's data end, so bytes of the next member
        // stay in the chunk.
        const auto piece =
            bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(info.data_end - offset_, bytes.size())));
        // After the data, up to the next entry, whatever trails it (a data
        // descriptor) is skipped.
        std::size_t used = piece.size();
        // Once the decoder is done, the rest of the piece counts as used without being decoded.
        if (!decoder_->done()) {
            try {
                used = decoder_->feed(piece);
            } catch (const EntryError&) {
                // A decoding failure removes the staged file and throws the "corrupted" error.
                entry_->damaged();
            }
        }
        bytes.remove_prefix(used);
        offset_ += used;
        // The entry finishes only when the offset lands exactly on its data end. A chunk that
        // stops earlier leaves entry_ open for the next feed.
        if (offset_ == info.data_end) finish_entry();
    }
}

}  // namespace orvane
