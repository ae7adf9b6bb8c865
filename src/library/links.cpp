#include "library/links.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/crc32.h"
#include "base/user_error.h"
#include "library/archive_path.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The whole text of the plain file at `path` when it holds at most
// kMostLinkTarget bytes; a link there is not followed.
std::optional<std::string> small_file_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[kMostLinkTarget + 1];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMostLinkTarget) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

bool same_text(std::string_view text, std::uint64_t size, std::uint32_t crc) {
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
        return kRealLinks && same_text(text, size, crc) && link_stays_inside(relative, text);
    }
    if (!fs::is_regular_file(status) || size > kMostLinkTarget) return false;
    const auto text = small_file_text(path);
    return text && same_text(*text, size, crc) && !(kRealLinks && link_stays_inside(relative, *text));
}

}  // namespace orvane
