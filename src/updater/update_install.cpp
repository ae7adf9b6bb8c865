#include "updater/update_install.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "api/transfer.h"
#include "base/sha256.h"
#include "base/url.h"
#include "base/user_error.h"
#include "platform/file_system.h"
#include "platform/files.h"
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

// The installer file, written chunk by chunk. It is made new (never an existing
// file, never through a link) and remembered by its identity on the disk.
class Output {
public:
    explicit Output(const fs::path& path) {
        try {
            file_ = platform::File(path, platform::OpenMode::create_new, {.no_follow = true, .mode = 0700});
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }
    void write(std::string_view bytes) {
        try {
            file_.write(bytes);
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }
    // Flushes and closes the file (a program open for writing cannot be started).
    void finish() {
        try {
            file_.sync();
            id_ = file_.info().id;
            // Runnable by its owner only: nobody else on this computer gets to run it.
            file_.set_mode(0700);
            file_.close();
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }
    // Whether `path` still names the file that was written and checked.
    bool still_at(const fs::path& path) const {
        try {
            const platform::FileInfo now =
                platform::File(path, platform::OpenMode::read, {.no_follow = true}).info();
            return now.regular && now.id == id_;
        } catch (const platform::FileError&) {
            return false;
        }
    }

private:
    platform::File file_;
    platform::FileId id_;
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

}  // namespace orvane
