/*
 * Reads and writes link entries on disk. real_link_target rereads the plain file a link entry was
 * first written as, and returns its text when the entry qualifies as a real link; make_link then
 * replaces whatever stands at the path with a symbolic link. link_in_place checks an installed
 * entry against its recorded size and CRC-32. It expects a real link exactly when real links are
 * made and the target stays inside, and a plain file otherwise.
 */
#include "library/links.h"

#include "base/crc32.h"
#include "base/user_error.h"
#include "library/archive_path.h"
#include "platform/file_system.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The whole text of the plain file at `path` when it holds at most
// kMostLinkTarget bytes; a link there is not followed.
std::optional<std::string> small_file_text(const fs::path& path) {
    try {
        platform::File file(path, platform::OpenMode::read, {.no_follow = true});
        std::string text;
        // The buffer holds one byte more than kMostLinkTarget, so a file over the limit is told
        // apart from one exactly at it.
        char buffer[kMostLinkTarget + 1];
        while (const std::size_t n = file.read(buffer, sizeof buffer)) {
            text.append(buffer, n);
            // Reading stops as soon as the limit is passed, so a large file is never read whole.
            if (text.size() > kMostLinkTarget) return std::nullopt;
        }
        return text;
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

bool same_text(std::string_view text, std::uint64_t size, std::uint32_t crc) {
    // The size is compared first; the CRC-32 is computed from 0 over the whole text.
    return text.size() == size && crc32_update(0, text.data(), text.size()) == crc;
}

}  // namespace

std::optional<std::string> real_link_target(const fs::path& text_file, std::string_view relative) {
    if constexpr (!kRealLinks) return std::nullopt;
    auto text = small_file_text(text_file);
    if (!text || !link_stays_inside(relative, *text)) return std::nullopt;
    return text;
}

void make_link(const fs::path& path, const std::string& target) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!ec && fs::is_directory(status))
        fs::remove_all(path, ec);
    else if (!ec && fs::exists(status))
        fs::remove(path, ec);
    else
        ec.clear();  // nothing there
    // The old entry must be gone first, because create_symlink fails when the path is taken.
    if (ec) throw io_error(system_text(ec));
    fs::create_symlink(fs::path(target), path, ec);
    if (ec) throw io_error(system_text(ec));
}

bool link_in_place(const fs::path& path, std::string_view relative, std::uint64_t size, std::uint32_t crc) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return false;
    if (fs::is_symlink(status)) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return false;
        const std::string text = target.string();
        // A link on disk is right only if this system makes real links, its text matches, and its
        // target still stays inside.
        return kRealLinks && same_text(text, size, crc) && link_stays_inside(relative, text);
    }
    if (!fs::is_regular_file(status) || size > kMostLinkTarget) return false;
    const auto text = small_file_text(path);
    // A plain file is right only when its text matches and the entry would not have been installed
    // as a real link.
    return text && same_text(*text, size, crc) && !(kRealLinks && link_stays_inside(relative, *text));
}

}  // namespace orvane
