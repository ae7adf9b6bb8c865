#pragma once
// Unpacking a build archive while it downloads.
//
// The archive's directory is read before the download (see
// check_space_for_archive), so every entry's name, method, sizes, CRC-32 and
// mode are known before its bytes arrive. A worker thread follows the download
// through build.zip: it reads each entry's local header as soon as it is on
// disk, checks it against the directory, and unpacks the entry's data piece by
// piece behind the download, into the same unpack folder and by the same
// rules as unpack_archive (install_unpack.h). Nothing leaves that folder here:
// the install still commits only after the whole archive's size and SHA-256
// match, and only when the verified archive's own directory is the one the
// plan came from.
//
// Entries are unpacked in the order they lie in the archive. How many are
// complete and checked is kept in "unpacked.count" beside build.zip, written
// only once their files are on the disk, so a run that resumes the download
// keeps them and goes on with the next one; a kept entry counts once its file
// is read again and matches its size and CRC-32.
//
// Every entry is decoded from bytes that are still in the file when the
// download ends: when the download writes build.zip again from its start,
// everything unpacked so far goes and the worker starts again with the new
// bytes.
//
// A damaged entry, or one whose local header disagrees with the directory,
// fails the install as a damaged build once the archive is verified. Whatever
// else goes wrong in the worker (a write that fails, an encrypted entry) only
// ends the streaming: the caller then unpacks the verified archive after the
// download as it would without streaming.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobs/jobs.h"
#include "platform/file_system.h"
#include "zip/directory.h"
#include "zip/entry.h"

namespace orvane {

// The record of entries done, beside build.zip.
inline constexpr const char* kUnpackedCountName = "unpacked.count";
// The folder the entries are unpacked into, beside build.zip.
inline constexpr const char* kUnpackFolderName = "files";

// One entry as the worker unpacks it.
struct StreamEntry {
    ArchiveEntry entry;
    std::string path;     // by entry_path; empty when the rule refuses the name
    bool folder = false;  // a folder entry
};

// The entries of `directory` in archive order, those that unpacking does not
// write for the build whose program is `executable` (unpacked_entries) with no
// path, when every one of them can be
// unpacked from the stream: stored or deflated, no two sharing bytes or a
// target path. None otherwise (the archive is unpacked after the download).
std::optional<std::vector<StreamEntry>> plan_stream_unpack(const std::vector<ArchiveEntry>& directory,
                                                           std::string_view executable);

// Whether `file` is a plain file that holds what `entry` unpacks to, by its
// size and CRC-32, read through `buffer` of `size` bytes: how an entry kept
// from an earlier run is checked before it counts.
bool unpacked_file_matches(const std::filesystem::path& file, const ArchiveEntry& entry, unsigned char* buffer,
                           std::size_t size);

struct StreamUnpacked {
    std::uint64_t bytes = 0;      // what the entries' files hold, as unpack_archive counts
    std::set<std::string> links;  // link entries, as unpack_archive reports them
};

class StreamUnpack {
public:
    // Unpacks `plan` from `archive` (build.zip, in `download_dir`) into
    // `target`; `now` paces the record of entries done. Nothing happens
    // before the first on_disk().
    StreamUnpack(std::filesystem::path download_dir, std::filesystem::path target, std::vector<StreamEntry> plan,
                 SteadyNow now);
    // Stops the worker and records how many entries are done.
    ~StreamUnpack();
    StreamUnpack(const StreamUnpack&) = delete;
    StreamUnpack& operator=(const StreamUnpack&) = delete;

    // The download's word that build.zip now holds `bytes` bytes; its first
    // call comes once the download knows whether it resumes (keeping the
    // entries recorded as done) or starts afresh (and then so does this).
    // Any thread.
    void on_disk(std::uint64_t bytes, bool fresh_start = false);

    // Once the archive is complete (`size` bytes) and verified: waits for the
    // last entries, telling `progress` (on this thread, when given) each new
    // unpacked() figure while it waits. None when streaming failed or never
    // started. Throws damaged_build when an entry's bytes are not what the
    // directory says (its local header disagrees, its data does not decode
    // to its size and CRC-32), as unpacking afterwards would.
    std::optional<StreamUnpacked> finish(std::uint64_t size,
                                         const std::function<void(std::uint64_t unpacked)>& progress = {});

    // How far the unpack has gone through the archive, in archive bytes:
    // every entry that ends within it is unpacked and checked, and the one
    // after them is written out up to it. None once streaming has failed (the
    // archive is then unpacked after the download). Any thread.
    std::optional<std::uint64_t> unpacked() const;

private:
    class Stopped {};
    class Restarted {};  // the download wrote build.zip again from its start

    void run();
    // One pass over the plan with the bytes of one generation of build.zip.
    void unpack_all();
    // How many of the first `done` entries are whole on disk, as the
    // directory says (size and CRC-32), counting them into result_.
    std::size_t keep_checked(std::size_t done);
    bool intact(const StreamEntry& e);
    void unpack(const StreamEntry& e);
    // Throws Stopped or Restarted when either has happened.
    void check_pass();
    // Blocks until build.zip holds more than `offset` bytes; returns how many.
    // Throws Restarted when the download starts the file again.
    std::uint64_t wait_past(std::uint64_t offset);
    // Reads exactly `size` bytes at `offset`, waiting for them as needed.
    void read_at(std::uint64_t offset, unsigned char* into, std::size_t size);
    void save_count(std::size_t done);
    std::size_t load_count();

    std::filesystem::path dir_, archive_, target_;
    std::vector<StreamEntry> plan_;
    SteadyNow now_;
    platform::File archive_file_;  // build.zip, open once streaming has started

    std::mutex mu_;
    std::condition_variable more_;
    std::condition_variable progressed_;  // through_ changed, or the worker ended
    std::uint64_t available_ = 0;
    std::optional<std::uint64_t> complete_;  // the final size, from finish()
    bool stopping_ = false;
    bool started_ = false;
    bool failed_ = false;
    std::optional<EntryFault> damage_;  // what was wrong with an entry
    // How often the download has written build.zip again from its start, and
    // the generation the worker's current pass reads (its files, its count).
    std::uint64_t generation_ = 0;
    std::uint64_t pass_generation_ = 0;
    bool finished_ = false;
    bool ended_ = false;  // the worker has returned, however

    std::size_t done_ = 0;  // entries complete; the worker's own
    // The bytes build.zip held when this run resumed it: the entries its
    // record names count only within them.
    std::uint64_t kept_bytes_ = 0;
    // What unpacked() says: the data_end of the last complete entry, or how
    // far into the next one the worker is; kNoBytes once streaming has
    // failed. Read anywhere, written under mu_ by the worker (set_through),
    // which then wakes finish().
    static constexpr std::uint64_t kNoBytes = ~std::uint64_t{0};
    std::atomic<std::uint64_t> through_{0};
    void set_through(std::uint64_t through);
    std::chrono::steady_clock::time_point saved_at_{};
    // Files complete since the count was last written: flushed before it
    // names them. The worker's own.
    std::vector<std::filesystem::path> unflushed_;
    StreamUnpacked result_;
    std::unique_ptr<unsigned char[]> buffer_;  // the worker's, made on first use
    EntryDecoder decoder_;                     // the worker's
    std::thread worker_;
};

}  // namespace orvane
