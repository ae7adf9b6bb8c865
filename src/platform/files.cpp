#include "platform/files.h"

#include <algorithm>
#include <system_error>

#include "base/user_error.h"
#include "platform/file_system.h"

namespace orvane {

namespace {

using platform::File;
using platform::FileError;
using platform::OpenMode;

// Writes all of `bytes` to the new file at `path`, then, with `durable`, has
// them reach the disk before the file is closed.
void write_new_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
    try {
        File f(path, OpenMode::replace, {.mode = 0644});
        f.write(bytes);
        if (durable) f.sync();
        f.close();
    } catch (const FileError& e) {
        throw io_error(e.what());
    }
}

// Opens a file to be read whole, as files.h says: a plain file, not through
// a link, without waiting.
File open_whole(const std::filesystem::path& path) {
    return File(path, OpenMode::read, {.no_follow = true, .nonblocking = true, .sequential = true});
}

std::string read_all(const std::filesystem::path& path, File& f, std::uint64_t max_size) {
    const platform::FileInfo info = f.info();
    if (!info.regular) throw io_error(path.string() + " is not a regular file");
    auto too_large = [&] {
        return io_error(path.string() + " is larger than " + std::to_string(max_size) + " bytes");
    };
    if (info.size > max_size) throw too_large();
    std::string out;
    out.reserve(static_cast<std::size_t>(info.size));
    char buf[65536];
    for (;;) {
        // One byte past the cap tells a file that grew while it was read.
        const std::uint64_t left = max_size - out.size();
        const std::size_t want = left >= sizeof buf ? sizeof buf : static_cast<std::size_t>(left) + 1;
        const std::size_t n = f.read(buf, want);
        if (n == 0) break;
        out.append(buf, n);
        if (out.size() > max_size) throw too_large();
    }
    return out;
}

}  // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, std::uint64_t max_size) {
    File f;
    try {
        f = open_whole(path);
    } catch (const FileError& e) {
        if (e.not_found()) return std::nullopt;
        throw io_error(e.what());
    }
    try {
        return read_all(path, f, max_size);
    } catch (const FileError& e) {
        throw io_error(e.what());
    }
}

std::string read_file(const std::filesystem::path& path, std::uint64_t max_size) {
    try {
        File f = open_whole(path);
        return read_all(path, f, max_size);
    } catch (const FileError& e) {
        throw io_error(e.what());
    }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) { write_new_file(path, bytes, false); }

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto tmp = path;
    tmp += ".tmp";
    // What is left of the temporary file after a failure goes; a failure to
    // remove it changes nothing about the one reported.
    const auto discard_tmp = [&tmp] {
        try {
            platform::remove_file(tmp);
        } catch (const FileError&) {
        }
    };
    // The new text is on the disk before it replaces the old, so that a power
    // cut leaves one or the other and never an empty file under the name.
    try {
        write_new_file(tmp, bytes, true);
    } catch (...) {
        discard_tmp();
        throw;
    }
    try {
        platform::rename_file(tmp, path);
    } catch (const FileError& e) {
        discard_tmp();
        throw io_error(e.what());
    }
    // And the rename itself, through the folder. Past this point the new file is
    // in place; a folder that cannot be synced changes nothing about that.
    const auto folder = path.parent_path();
    try {
        platform::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    } catch (const FileError&) {
    }
}

void create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw io_error(ec.message());
}

}  // namespace orvane
