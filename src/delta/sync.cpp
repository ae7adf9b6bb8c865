#include "delta/sync.h"

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <span>

#include "api/api.h"
#include "auth/session.h"
#include "base/url.h"
#include "delta/commit.h"
#include "delta/group_stream.h"
#include "delta/manifest.h"
#include "delta/plan.h"
#include "delta/range.h"
#include "jobs/game_wait.h"
#include "jobs/progress.h"
#include "jobs/space.h"
#include "library/flush.h"
#include "library/links.h"
#include "platform/files.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

UserError interrupted_error() {
    return UserError(ErrorCode::download_failed, "The connection was interrupted. Please try again.");
}

// True when `path` holds exactly `size` bytes whose CRC-32 is `crc`. Any error,
// and a cancel, only mean "no".
bool file_matches(const fs::path& path, std::uint64_t size, std::uint32_t crc, const InstallJob& job,
                  std::span<char> buffer) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status) || fs::file_size(path, ec) != size || ec) return false;
    const auto sum = read_file_sum(path, buffer, [&job] { return !job.cancelled; });
    return sum && *sum == FileSum{size, crc};
}

// True when no folder on the way from `root` to `relative` is a link or
// anything but a folder, so that acting on the path acts inside `root`.
bool reached_without_links(const fs::path& root, std::string_view relative) {
    fs::path folder = root;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        folder /= fs::path(std::string(relative.substr(start, slash - start)));
        std::error_code ec;
        const auto status = fs::symlink_status(folder, ec);
        if (ec || !fs::is_directory(status)) return false;  // is_directory is false for a link
    }
    return true;
}

void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

class Run {
public:
    Run(Core& core, const std::string& slug, const Build& build, InstallJob& job, SyncMode mode,
        const JobTiming& timing)
        : core_(core), slug_(slug), build_(build), job_(job), mode_(mode), timing_(timing) {}

    SyncOutcome run() {
        setup();
        plan();
        if (!fetch_.empty()) download();
        const Manifest manifest = new_manifest();
        SyncOutcome out;
        out.game.version = build_.version;
        out.game.executable = build_.executable;
        // What lies on disk: a path listed twice is one file.
        for (const auto& [path, sum] : manifest.files) out.game.size_on_disk += sum.size;
        CommitSteps steps;
        // Nothing to change on disk: the records alone, with no wait for the game.
        const bool changes_files = !fetch_.empty() || lists_removed_files(manifest);
        if (changes_files || !mend_.empty()) {
            steps.announce = [&] { progress(InstallPhase::installing, total_, total_); };
            steps.put_in_place = [&] { apply(manifest); };
            steps.wait_for_game = changes_files;
        }
        steps.clean_up = [&] {
            remove_tree(staging_);
            remove_tree(partial_);
        };
        commit_build(core_, slug_, job_, install_, total_, timing_.wait, manifest, out.game, steps);
        out.checked = planned_.size();
        out.repaired = fetch_.size() + mend_.size();
        return out;
    }

private:
    enum class Streamed { complete, paused };

    void progress(InstallPhase phase, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                  std::uint64_t bytes_per_second = 0) {
        emit_progress(core_, slug_, phase, downloaded, total, bytes_per_second);
    }

    void setup() {
        auto program = executable_path(build_.executable);
        if (!program) throw UserError(ErrorCode::bad_build);
        program_ = std::move(*program);
        auto url = resolve_website_url(core_.config.website, build_.download_url);
        if (!url) throw UserError(ErrorCode::bad_build);
        url_ = std::move(*url);
        interrupt_ = job_interrupt(job_);
        // The session goes only to the website's own origin, never to another host.
        source_.emplace(core_.config, url_, transfer_session(core_));
        install_ = store::install_dir(core_.config, slug_);
        staging_ = store::patch_dir(core_.config, slug_);
        partial_ = store::download_dir(core_.config, slug_);
        create_dirs(staging_);
        progress(InstallPhase::checking, 0, std::nullopt);
    }

    void plan() {
        const auto entries = read_archive_directory([this](const transfer::Range& r) { return fetch_for_job(r); });
        planned_ = plan_files(entries, build_.executable);
        check_executable(planned_, build_.executable);
        old_ = load_manifest(core_.config, slug_);
        const LocalCheck found = check_local_files(core_, planned_, install_, old_, mode_ == SyncMode::verify, job_,
                                                   slug_, program_, timing_);
        // A path the archive lists twice is installed from its later entry (the
        // one the manifest records); fetching the earlier one too would stage
        // two files for one target.
        std::map<std::string_view, std::size_t> last;
        for (std::size_t i = 0; i < planned_.size(); ++i) last[planned_[i].path] = i;
        for (std::size_t i : found.fetch)
            if (last[planned_[i].path] == i) fetch_.push_back(i);
        for (std::size_t i : found.mend)
            if (last[planned_[i].path] == i) mend_.push_back(i);
    }

    // A file that is right but for its execute bit gets its permissions in
    // place. One reached through a link is left alone: chmod would act on
    // whatever the link leads to.
    void mend_mode(const PlannedFile& f) {
        if (!reached_without_links(install_, f.path)) return;
        std::error_code ec;
        fs::permissions(install_ / fs::path(f.path), static_cast<fs::perms>(wanted_permissions(f, program_)),
                        fs::perm_options::replace, ec);
        if (ec) throw io_error(system_text(ec));
    }

    // A directory read. A pause while the server keeps us waiting takes
    // effect at once; the read is asked again once the job resumes.
    RangeBody fetch_for_job(const transfer::Range& range) {
        for (;;) {
            if (job_.paused) {
                progress(InstallPhase::paused, 0, std::nullopt);
                pause_wait(job_, timing_.wait);
                progress(InstallPhase::checking, 0, std::nullopt);
            }
            if (job_.cancelled) throw cancelled_error();
            if (auto body = fetch_range(*source_, range, interrupt_)) return std::move(*body);
        }
    }

    // ---- download phase ----

    std::uint64_t span_of(std::size_t i) const {
        return planned_[i].entry.data_end - planned_[i].entry.local_header_offset;
    }

    void reuse_staged() {
        auto buffer = std::make_unique<char[]>(kCheckBlock);
        const std::span<char> block(buffer.get(), kCheckBlock);
        for (std::size_t i : fetch_) {
            const PlannedFile& f = planned_[i];
            if (f.is_symlink()) continue;
            if (file_matches(staging_ / fs::path(f.path), f.entry.uncompressed_size, f.entry.crc32, job_, block)) {
                done_[i] = true;
                downloaded_ += span_of(i);
            }
        }
    }

    // Runs of entries still to fetch, each close enough to the last to share its
    // request. An entry that overlaps the one before it (two records for one
    // local header) starts its own run, since a stream only moves forwards.
    std::vector<std::vector<std::size_t>> groups() const {
        std::vector<std::vector<std::size_t>> out;
        std::uint64_t last_end = 0;
        for (std::size_t i : fetch_) {
            if (done_[i]) continue;
            const ArchiveEntry& e = planned_[i].entry;
            if (!out.empty() && e.local_header_offset >= last_end && e.local_header_offset - last_end <= kGroupGap)
                out.back().push_back(i);
            else
                out.push_back({i});
            last_end = e.data_end;
        }
        return out;
    }

    void download() {
        done_.assign(planned_.size(), false);
        for (std::size_t i : fetch_) total_ += span_of(i);
        reuse_staged();
        // Staged files wait beside the ones they replace until the commit:
        // what is still to fetch must fit next to the installed build.
        std::uint64_t staged_bytes = 0;
        for (std::size_t i : fetch_)
            if (!done_[i]) staged_bytes += planned_[i].entry.uncompressed_size;
        require_space(staging_, staged_bytes, core_.config.keep_free);
        Meter meter(timing_.now, timing_.progress_every, [this](std::uint64_t done, std::uint64_t speed) {
            progress(InstallPhase::downloading, std::min(done, total_), total_, speed);
        });
        meter.restart(downloaded_);
        meter_ = &meter;
        for (;;) {
            if (job_.paused) {
                progress(InstallPhase::paused, std::min(meter.done(), total_), total_);
                pause_wait(job_, timing_.wait);
                meter.restart(meter.done());
            }
            if (job_.cancelled) throw cancelled_error();
            const auto pass = groups();
            if (pass.empty()) return;
            progress(InstallPhase::downloading, std::min(meter.done(), total_), total_);
            for (const auto& group : pass)
                if (stream_group(group) == Streamed::paused) break;
        }
    }

    Streamed stream_group(const std::vector<std::size_t>& members) {
        GroupStream stream(planned_, members, staging_, [this](std::size_t i) { done_[i] = true; });
        auto response =
            open_range(*source_, transfer::Range::span(stream.first_byte(), stream.last_byte()), interrupt_);
        if (!response) return Streamed::paused;  // the loop looks at the flags
        meter_->report_next();
        auto deliver = [&stream](std::string&& piece, bool) {
            // More than the range asked for: nothing of it is needed.
            if (stream.complete()) return false;
            stream.feed(piece);
            return true;
        };
        const auto pumped = transfer::pump(*response, &core_.library.throttle, *meter_, interrupt_, deliver);
        if (pumped == transfer::Pumped::interrupted) return Streamed::paused;
        if (!stream.complete()) throw interrupted_error();
        return Streamed::complete;
    }

    // ---- commit and finishing ----

    Manifest new_manifest() const {
        Manifest m;
        m.version = build_.version;
        for (const auto& f : planned_) m.files[f.path] = FileSum{f.entry.uncompressed_size, f.entry.crc32};
        return m;
    }

    bool lists_removed_files(const Manifest& manifest) const {
        if (!old_) return false;
        for (const auto& [path, sum] : old_->files)
            if (!manifest.files.count(path)) return true;
        return false;
    }

    void put_in_place(const PlannedFile& f) {
        const fs::path staged = staging_ / fs::path(f.path);
        const fs::path target = install_ / fs::path(f.path);
        create_parent_folders(install_, f.path);
        // A link that stays inside becomes a real one; its staged text goes.
        if (f.is_symlink()) {
            if (auto link = real_link_target(staged, f.path)) {
                make_link(target, *link);
                std::error_code ignored;
                fs::remove(staged, ignored);
                return;
            }
        }
        std::error_code ec;
        const auto status = fs::symlink_status(target, ec);
        if (!ec && fs::is_symlink(status))
            fs::remove(target, ec);
        else if (!ec && fs::is_directory(status))
            fs::remove_all(target, ec);
        else
            ec.clear();  // nothing there
        if (ec) throw io_error(system_text(ec));
        // The program of a game must stay runnable: an entry made on Unix brings
        // its permission bits, and the build's program can always be started.
        // A link kept as a plain file keeps the default ones.
        if (!f.is_symlink()) {
            fs::permissions(staged, static_cast<fs::perms>(wanted_permissions(f, program_)),
                            fs::perm_options::replace, ec);
            if (ec) throw io_error(system_text(ec));
        }
        fs::rename(staged, target, ec);
        if (ec) throw io_error(system_text(ec));
    }

    // Files of the old build that the new one lacks go first, so that a file
    // renamed only in its case is not deleted after the new name was put in
    // place (the same file where names ignore case). A folder they leave
    // empty goes too, unless the new build puts something in it; what the
    // player added there keeps it.
    void remove_dropped(const Manifest& manifest) {
        std::set<std::string> folders;
        for (const auto& [path, sum] : old_->files) {
            if (manifest.files.count(path)) continue;
            const auto relative = entry_path(path);
            if (!relative || relative->folder || !reached_without_links(install_, relative->path)) continue;
            const fs::path target = install_ / fs::path(relative->path);
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(target, ec))) continue;  // a folder now: the new build's
            fs::remove(target, ec);
            for (std::string folder = relative->path; folder.find('/') != std::string::npos;) {
                folder.resize(folder.rfind('/'));
                folders.insert(folder);
            }
        }
        std::set<std::string_view> kept;  // every folder the new build has files in
        for (const auto& [path, sum] : manifest.files)
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                kept.insert(std::string_view(path).substr(0, slash));
        // Deepest first, so that a folder emptied by its emptied sub-folders goes too.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            if (kept.count(*it) || !reached_without_links(install_, *it + "/")) continue;
            std::error_code ec;
            const fs::path folder = install_ / fs::path(*it);
            if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec) && !ec)
                fs::remove(folder, ec);
        }
    }

    // The new build's files in place of the old ones, once the game is closed.
    void apply(const Manifest& manifest) {
        if (old_) remove_dropped(manifest);
        if (!fetch_.empty()) create_dirs(install_);
        // Links last, so that no file of the build is written through one.
        for (std::size_t i : fetch_)
            if (!planned_[i].is_symlink()) put_in_place(planned_[i]);
        for (std::size_t i : fetch_)
            if (planned_[i].is_symlink()) put_in_place(planned_[i]);
        for (std::size_t i : mend_) mend_mode(planned_[i]);
    }

    Core& core_;
    const std::string& slug_;
    const Build& build_;
    InstallJob& job_;
    SyncMode mode_;
    const JobTiming& timing_;

    std::string url_;
    std::optional<transfer::Source> source_;
    http::Interrupt interrupt_;
    Meter* meter_ = nullptr;  // the download phase's
    fs::path install_, staging_, partial_;
    std::vector<PlannedFile> planned_;
    std::optional<Manifest> old_;
    std::vector<std::size_t> fetch_;  // by local header offset
    std::vector<std::size_t> mend_;   // right but for their execute bit
    std::string program_;             // the build's executable, by the path rule
    std::vector<bool> done_;          // by planned index
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;  // bytes of staged files found whole before the download
};

}  // namespace

SyncOutcome sync_run(Core& core, const std::string& slug, const Build& build, InstallJob& job, SyncMode mode,
                     const JobTiming& timing) {
    return Run(core, slug, build, job, mode, timing).run();
}

}  // namespace orvane
