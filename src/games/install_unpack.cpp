#include "games/install_unpack.h"

#include <memory>
#include <vector>

#include "base/user_error.h"
#include "zip/directory.h"
#include "delta/plan.h"
#include "delta/range.h"
#include "platform/file_system.h"
#include "zip/entry.h"
#include "library/archive_path.h"
#include "library/links.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMacMetadata = "__MACOSX";
// The archive is read in pieces of this size.
constexpr std::size_t kReadPiece = 1 << 20;

UserError not_a_game_archive(std::string_view text) {
    return UserError(ErrorCode::corrupted, "The download is not a valid game archive: " + std::string(text));
}
UserError unreadable_archive(std::string_view text) {
    return UserError(ErrorCode::corrupted, "The game archive can't be read: " + std::string(text));
}

// The directory of the archive on disk, read as the directory of an archive on
// the server is. A file that is not there or cannot be read is the disk's
// fault (io); one that holds no readable ZIP directory is the bytes', which
// `damaged` words.
template <class Damaged>
std::vector<ArchiveEntry> directory_of(const fs::path& archive, Damaged damaged) {
    std::uint64_t size = 0;
    try {
        size = platform::File(archive, platform::OpenMode::read, {.no_follow = true}).size();
    } catch (const platform::FileError& e) {
        throw io_error(e.what());
    }
    try {
        return read_archive_directory(file_range_fetcher(archive, size));
    } catch (const UserError& e) {
        if (e.code() != ErrorCode::delta_unsupported) throw;
        const bool zip = e.message().find(delta_reason::not_zip) == std::string::npos;
        throw damaged(zip ? "Zip archive inconsistent" : "Not a zip archive");
    }
}

bool is_link_mode(std::uint32_t mode) { return (mode & 0170000) == 0120000; }

std::optional<std::uint32_t> unix_mode(const ArchiveEntry& e) {
    if (!e.unix_flag) return std::nullopt;
    return e.unix_mode;
}

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw io_error(system_text(ec));
}

// Decodes entry `e` of `archive` into `out` (nothing when empty).
void decode(platform::File& archive, const ArchiveEntry& e, EntryDecoder& decoder, unsigned char* buffer,
            platform::File* out) {
    decoder.start(e, [out](const unsigned char* bytes, std::size_t n) {
        if (!out) return;
        try {
            write_in_pieces(*out, bytes, n);
        } catch (const platform::FileError& error) {
            throw io_error(error.what());
        }
    });
    std::uint64_t at = e.local_header_offset;
    while (!decoder.done()) {
        // The entry's bytes end where the next entry begins.
        if (at >= e.data_end) throw EntryError{EntryFault::inconsistent};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(e.data_end - at, kReadPiece));
        std::size_t n = 0;
        try {
            n = archive.read_at(at, buffer, want);
        } catch (const platform::FileError& error) {
            throw io_error(error.what());
        }
        if (n == 0) throw EntryError{EntryFault::inconsistent};  // shorter than its directory says
        at += decoder.feed(buffer, n);
    }
}

// Writes entry `e` of `archive` under `target` and adds what it wrote to `total`.
void unpack_one_entry(platform::File& archive, const ArchiveEntry& e, bool written, const fs::path& target,
                      EntryDecoder& decoder, unsigned char* buffer, std::uint64_t& total, std::set<std::string>* links) {
    // Every entry is decoded and checked; only those whose names the path
    // rule takes write anything, folders only themselves.
    const auto relative = written ? entry_path(e.name) : std::nullopt;
    if (!relative || relative->folder) {
        if (relative) create_folders(target / fs::path(relative->path));
        decode(archive, e, decoder, buffer, nullptr);
        return;
    }
    const fs::path path = target / fs::path(relative->path);
    create_folders(path.parent_path());
    platform::File out;
    try {
        // Replaces a file of the same name; a folder of that name makes this
        // fail. New files get what the umask leaves of rw-rw-rw-, as programs'
        // files do.
        out = platform::File(path, platform::OpenMode::replace, {.no_follow = true, .mode = 0666});
    } catch (const platform::FileError& error) {
        throw io_error(error.what());
    }
    decode(archive, e, decoder, buffer, &out);
    try {
        if (const auto mode = unpacked_permissions(unix_mode(e))) out.set_mode(*mode);
        out.close();
    } catch (const platform::FileError& error) {
        throw io_error(error.what());
    }
    total += decoder.written();
    if (links) {
        if (e.is_symlink())
            links->insert(relative->path);
        else
            links->erase(relative->path);  // a later entry of the same name wins
    }
}

}  // namespace

UserError damaged_build(std::string_view what) {
    return UserError(ErrorCode::bad_build, "This build is damaged on Orvane and can't be installed (" + std::string(what) +
                                               "). Please contact Orvane support.");
}

void write_in_pieces(platform::File& file, const unsigned char* data, std::size_t size) {
    constexpr std::size_t kWritePiece = 256 * 1024;
    while (size) {
        const std::size_t n = std::min(size, kWritePiece);
        file.write(data, n);
        data += n;
        size -= n;
    }
}

std::uint64_t unpack_archive(const fs::path& archive, const fs::path& target, std::set<std::string>* links,
                             const std::function<void(std::uint64_t)>& progress, std::string_view executable) {
    const std::vector<ArchiveEntry> entries = directory_of(archive, not_a_game_archive);
    const std::vector<bool> written = unpacked_entries(entries, executable);
    platform::File file;
    try {
        file = platform::File(archive, platform::OpenMode::read, {.no_follow = true, .sequential = true});
    } catch (const platform::FileError& e) {
        throw io_error(e.what());
    }
    create_folders(target);
    EntryDecoder decoder;
    const auto buffer = std::make_unique<unsigned char[]>(kReadPiece);
    std::uint64_t total = 0;
    std::uint64_t through = 0;  // compressed bytes of the entries done
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        try {
            unpack_one_entry(file, e, written[i], target, decoder, buffer.get(), total, links);
        } catch (const EntryError& error) {
            // An entry no reader could open is no game archive; one whose
            // bytes are not what the directory says is a damaged build.
            if (error.fault == EntryFault::unsupported_method || error.fault == EntryFault::encrypted)
                throw not_a_game_archive(error.text());
            throw damaged_build(error.text());
        }
        through += e.compressed_size;
        if (progress) progress(through);
    }
    return total;
}

std::optional<std::uint32_t> unpacked_permissions(std::optional<std::uint32_t> unix_mode) {
    if (!unix_mode || is_link_mode(*unix_mode) || (*unix_mode & 0777) == 0) return std::nullopt;
    return (*unix_mode & 0777) | 0600;
}

void make_real_links(const fs::path& unpacked, const fs::path& root, const std::set<std::string>& links) {
    std::string prefix;  // the root's path inside the unpack folder, with its '/'
    if (root != unpacked) prefix = fs::relative(root, unpacked).generic_string() + "/";
    for (const auto& link : links) {
        if (!link.starts_with(prefix)) continue;
        const std::string relative = link.substr(prefix.size());
        const fs::path path = unpacked / fs::path(link);
        if (auto target = real_link_target(path, relative)) make_link(path, *target);
    }
}

fs::path find_game_root(const fs::path& unpacked, std::string_view executable) {
    const fs::path program = fs::path(std::string(executable));
    std::error_code ec;
    if (fs::exists(unpacked / program, ec)) return unpacked;

    std::vector<fs::directory_entry> visible;
    fs::directory_iterator it(unpacked, ec);
    if (ec) throw io_error(system_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == kMacMetadata || name.starts_with('.')) continue;
        visible.push_back(*it);
    }
    if (ec) throw io_error(system_text(ec));
    if (visible.size() == 1) {
        const fs::path only = visible.front().path();
        // symlink_status: a link to a folder elsewhere is no root of ours.
        if (fs::is_directory(fs::symlink_status(only, ec)) && fs::exists(only / program, ec)) return only;
    }
    return unpacked;
}

Manifest build_manifest(const fs::path& archive, const Build& build) {
    return manifest_of(directory_of(archive, unreadable_archive), build);
}

Manifest manifest_of(const std::vector<ArchiveEntry>& entries, const Build& build) {
    Manifest manifest;
    manifest.version = build.version;
    for (const auto& f : plan_files(entries, build.executable))
        manifest.files[f.path] = FileSum{f.entry.uncompressed_size, f.entry.crc32};
    return manifest;
}

}  // namespace orvane
