#pragma once
// The receiving end of one ranged request of a sync run: the bytes of a run of
// archive entries (local headers, data, whatever lies between) turned into
// staged files by the one entry decoder (zip/entry.h), each checked against
// the directory as every unpack checks it before it counts as done.
//
// It knows nothing of the network, so the request loop can drop a response at
// any chunk and start the next request at the interrupted entry's local header.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "delta/plan.h"
#include "zip/entry.h"

namespace orvane {

// "corrupted", "A downloaded file was damaged. Please try again.".
UserError damaged_download_error();

// Creates the folders of `relative` (a planned path; its last component is the
// file) below `root`, which must exist. Whatever else stands where a folder
// belongs is removed first: a symbolic link, so that a build's files are never
// written through a link to somewhere else, and a file, which a build that
// turned it into a folder (or a staged file of an earlier plan) left there.
// Throws io_error.
void create_parent_folders(const std::filesystem::path& root, std::string_view relative);

class GroupStream {
public:
    // `members` index `planned`, in ascending local header offset; they are
    // staged below `staging` at their planned paths. `on_finished` hears of each
    // entry whose staged copy is complete and checked.
    GroupStream(const std::vector<PlannedFile>& planned, std::vector<std::size_t> members,
                std::filesystem::path staging, std::function<void(std::size_t)> on_finished);
    ~GroupStream();
    GroupStream(const GroupStream&) = delete;
    GroupStream& operator=(const GroupStream&) = delete;

    // The range to request: the first member's local header through the last
    // member's data end, inclusive.
    std::uint64_t first_byte() const { return start_; }
    std::uint64_t last_byte() const { return end_ - 1; }

    // Consumes the next bytes of the range. Throws UserError: "corrupted" (a
    // wrong local header, undecodable data, a size or CRC-32 that does not
    // match), "delta_unsupported" (an unknown compression method), "io".
    // Bytes after the last member are ignored.
    void feed(std::string_view bytes);

    // Every member is finished.
    bool complete() const { return next_member_ >= members_.size(); }

private:
    struct Entry;

    void start_entry();
    void finish_entry();

    const std::vector<PlannedFile>& planned_;
    std::vector<std::size_t> members_;
    std::filesystem::path staging_;
    std::function<void(std::size_t)> on_finished_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t offset_ = 0;  // archive offset of the next byte fed
    std::size_t next_member_ = 0;
    std::unique_ptr<Entry> entry_;  // the member being received, once its first byte came
    std::unique_ptr<EntryDecoder> decoder_;
};

}  // namespace orvane
