#include "updater/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "api/transfer.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/url.h"
#include "base/user_error.h"
#include "platform/system_names.h"
#include "platform/update_folder.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

UserError bad_update() { return UserError(ErrorCode::bad_update); }
UserError corrupted() { return UserError(ErrorCode::corrupted, "The update download was damaged. Please try again."); }

bool safe_version(const std::string& v) {
    if (v.empty()) return false;
    for (char c : v) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The installer file, written chunk by chunk. It is made new (never an existing
// file, never through a link) and remembered by its identity on the disk.
class Output {
public:
    explicit Output(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)) {
        if (fd_ < 0) throw io_error(errno_text(errno));
    }
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw io_error(errno_text(errno));
            if (n == 0) throw io_error(errno_text(EIO));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Flushes and closes the file (a program open for writing cannot be started).
    void finish() {
        if (::fsync(fd_) != 0) throw io_error(errno_text(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw io_error(errno_text(errno));
        device_ = st.st_dev;
        inode_ = st.st_ino;
        // Runnable by its owner only: nobody else on this computer gets to run it.
        if (::fchmod(fd_, 0700) != 0) throw io_error(errno_text(errno));
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw io_error(errno_text(errno));
    }
    // Whether `path` still names the file that was written and checked.
    bool still_at(const fs::path& path) const {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
        ::close(fd);
        return same;
    }

private:
    int fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

Json progress(const char* phase, std::uint64_t downloaded, std::uint64_t total) {
    Json j = Json::object();
    j["phase"] = phase;
    j["downloaded"] = downloaded;
    j["total"] = total;
    return j;
}

}  // namespace

Json update_install(Core& core, const JobTiming& timing, std::chrono::milliseconds exit_after) {
    UpdateOffer offer;
    {
        std::lock_guard lock(core.pending_update.mu);
        if (!core.pending_update.offer)
            throw UserError(ErrorCode::no_update);
        offer = *core.pending_update.offer;
    }
    auto url = resolve_website_url(core.config.website, offer.url);
    if (!url || !is_website_url(core.config.website, *url)) throw bad_update();
    if (!is_sha256_hex(offer.sha256)) throw bad_update();
    if (!safe_version(offer.version)) throw bad_update();

    const fs::path folder = platform::update_folder(core.config);
    create_dirs(folder.parent_path());
    try {
        platform::make_private_folder(folder);
    } catch (const std::runtime_error& e) {
        throw io_error(e.what());
    }
    const fs::path installer = folder / ("OrvaneDesktop_v" + offer.version + platform::kExecutableSuffix);

    // No session: the installer is the website's to give to anyone. No limit
    // of time either, only the stall limit: a silent server ends the command.
    const transfer::Source source(core.config, *url, {}, transfer::Purpose::launcher_update);
    auto stream = transfer::Stream::open(source, std::nullopt, {});
    Output out(installer);
    Sha256 hash;
    Meter meter(timing.now, timing.progress_every, [&core, &offer](std::uint64_t done, std::uint64_t) {
        core.emit("update-progress", progress("downloading", done, offer.size));
    });
    transfer::pump(*stream, nullptr, meter, {}, [&](std::string&& piece, bool) {
        if (meter.done() + piece.size() > offer.size) throw corrupted();
        out.write(piece);
        hash.update(piece);
        return true;
    });
    out.finish();
    const std::uint64_t received = meter.done();

    core.emit("update-progress", progress("verifying", received, offer.size));
    if (received != offer.size || !same_digest(hash.hex_digest(), offer.sha256)) {
        std::error_code ignored;
        fs::remove(installer, ignored);
        throw corrupted();
    }

    core.emit("update-progress", progress("installing", offer.size, offer.size));
    // The program started is the file whose digest matched, not whatever its
    // name leads to by now.
    if (!out.still_at(installer)) throw corrupted();
    try {
        core.platform.starter->start(installer, {"/P", "/UPDATE", "/R"}, {});
    } catch (const std::exception& e) {
        throw UserError(ErrorCode::install_failed, std::string("The update couldn't start: ") + e.what());
    }
    core.emit("update-progress", progress("restarting", offer.size, offer.size));
    std::this_thread::sleep_for(exit_after);
    core.platform.exit->request_exit(0);
    return nullptr;
}

namespace commands {
Json update_install(Core& core, const Json&) { return orvane::update_install(core); }
}  // namespace commands

}  // namespace orvane
