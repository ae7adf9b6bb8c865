#include "games/install_unpack.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "base/user_error.h"
#include "delta/archive.h"
#include "delta/plan.h"
#include "games/unpack_entry.h"
#include "library/archive_path.h"
#include "library/links.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMacMetadata = "__MACOSX";


UserError not_a_game_archive(std::string_view text) {
    return UserError(ErrorCode::corrupted, "The download is not a valid game archive: " + std::string(text));
}
UserError unreadable_archive(std::string_view text) {
    return UserError(ErrorCode::corrupted, "The game archive can't be read: " + std::string(text));
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Opening can fail because the file is not there or not readable (the
// disk's fault) or because it holds no readable ZIP directory (the bytes'
// fault); `damaged` words the second.
template <class Damaged>
Archive open_archive(const fs::path& path, Damaged damaged) {
    int code = 0;
    zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
    if (za) return Archive(za);
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_NOENT)
        throw io_error(zip_text(code));
    throw damaged(zip_text(code));
}

// The Unix mode an entry was made with, when it was made on Unix.
std::optional<std::uint32_t> unix_mode(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return std::nullopt;
    if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
    return attributes >> 16;
}

bool is_link_mode(std::uint32_t mode) { return (mode & 0170000) == 0120000; }

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw io_error(system_text(ec));
}

// Writes entry `index` of `za` under `target` and adds what it wrote to `total`.
void unpack_one_entry(zip_t* za, zip_uint64_t index, const fs::path& target, EntryCopier& copier,
                      std::uint64_t& total, std::set<std::string>* links) {
    // Encrypted entries, unknown methods and damaged headers fail here.
    ZipFile entry(zip_fopen_index(za, index, 0));
    if (!entry) throw not_a_game_archive(zip_strerror(za));
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (!raw) throw not_a_game_archive(zip_strerror(za));
    const std::string name = utf8_lossy(raw);
    const auto relative = entry_path(name);
    if (!relative) return;
    const fs::path path = target / fs::path(relative->path);
    if (relative->folder) {
        create_folders(path);
        return;
    }
    create_folders(path.parent_path());
    const auto mode = unix_mode(za, index);
    total += copier.copy(za, index, entry, path, unpacked_permissions(mode));
    if (links) {
        if (mode && is_link_mode(*mode))
            links->insert(relative->path);
        else
            links->erase(relative->path);  // a later entry of the same name wins
    }
}

}  // namespace

std::uint64_t unpack_archive(const fs::path& archive, const fs::path& target, std::set<std::string>* links,
                             const std::function<void(std::uint64_t)>& progress) {
    Archive za = open_archive(archive, not_a_game_archive);
    create_folders(target);
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    EntryCopier copier;
    std::uint64_t total = 0;
    std::uint64_t through = 0;  // compressed bytes of the entries done
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        unpack_one_entry(za.get(), index, target, copier, total, links);
        if (!progress) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE)) through += st.comp_size;
        progress(through);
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
    Archive za = open_archive(archive, unreadable_archive);
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<ArchiveEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &st) != 0) throw unreadable_archive(zip_strerror(za.get()));
        constexpr auto kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        if ((st.valid & kNeeded) != kNeeded) throw unreadable_archive("an entry's header is incomplete");
        ArchiveEntry e;
        // The names a file-by-file update reads from the same directory, so that
        // its manifest keys and these agree.
        e.name = utf8_lossy(st.name);
        if (const auto mode = unix_mode(za.get(), index)) {
            e.unix_flag = true;
            e.unix_mode = static_cast<std::uint16_t>(*mode);
        }
        e.compressed_size = st.comp_size;
        e.uncompressed_size = st.size;
        e.crc32 = st.crc;
        if (st.valid & ZIP_STAT_COMP_METHOD) e.method = st.comp_method;
        entries.push_back(std::move(e));
    }
    Manifest manifest;
    manifest.version = build.version;
    for (const auto& f : plan_files(entries, build.executable))
        manifest.files[f.path] = FileSum{f.entry.uncompressed_size, f.entry.crc32};
    return manifest;
}

}  // namespace orvane
