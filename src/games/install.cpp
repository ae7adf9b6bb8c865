#include "games/install.h"

#include "base/user_error.h"
#include "delta/commit.h"
#include "delta/manifest.h"
#include "delta/plan.h"
#include "delta/range.h"
#include "delta/sync.h"
#include "games/catalogue.h"
#include "games/download.h"
#include "games/footprint.h"
#include "games/install_unpack.h"
#include "games/stream_unpack.h"
#include "jobs/progress.h"
#include "platform/system_names.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

UserError incomplete_error() {
    return UserError(ErrorCode::bad_build, "The game files are incomplete. Please contact Orvane support.");
}

// The directory of the verified archive; none when it cannot be read
// (unpacking the verified file then says what is wrong with it).
std::optional<std::vector<ArchiveEntry>> verified_directory(const DownloadedArchive& archive) {
    try {
        return read_archive_directory(file_range_fetcher(archive.path, archive.size));
    } catch (const UserError&) {
        return std::nullopt;
    }
}

// After success, a cancel or a damaged download nothing in these folders is
// worth keeping; after any other failure they hold what the next run resumes.
void discard_working_folders(Core& core, const std::string& slug) {
    std::error_code ignored;
    fs::remove_all(store::download_dir(core.config, slug), ignored);
    fs::remove_all(store::patch_dir(core.config, slug), ignored);
}

InstalledGame full_install(Core& core, const std::string& slug, const Build& build, InstallJob& job,
                           const JobTiming& timing) {
    const auto executable = executable_path(build.executable);
    if (!executable) throw UserError(ErrorCode::bad_build);

    const auto directory = check_space_for_archive(core, slug, build, job);
    const fs::path folder = store::download_dir(core.config, slug);
    const fs::path unpacked = folder / kUnpackFolderName;
    // With the directory known, entries are unpacked while the archive
    // arrives; they stay in the unpack folder until it is verified.
    std::optional<StreamUnpack> streaming;
    if (directory && core.config.unpack_while_downloading) {
        if (auto plan = plan_stream_unpack(*directory, build.executable)) streaming.emplace(folder, unpacked, std::move(*plan), timing.now);
    }
    // One bar for the whole install: the download fills it, and how much of
    // the archive is unpacked fills it a second time, inside, from the first
    // entry unpacked as the archive arrives to the last one after it.
    DownloadHooks hooks{timing, {}, {}};
    hooks.unpacked = [&streaming]() -> std::optional<std::uint64_t> {
        if (!streaming) return std::nullopt;
        return streaming->unpacked();
    };
    if (streaming)
        hooks.on_disk = [&streaming](std::uint64_t bytes, bool fresh) { streaming->on_disk(bytes, fresh); };
    const DownloadedArchive archive = download_archive(core, slug, build, job, hooks);
    // The plan came from the directory read by ranges before the download:
    // what was unpacked by it counts only when the verified archive's own
    // directory is the same, entry for entry. Otherwise the entries are
    // unpacked again from the verified file. Read once, it also gives the
    // manifest.
    const auto verified = verified_directory(archive);
    if (streaming && verified != directory) streaming.reset();

    // "installing" with the whole archive there, and the unpack going on
    // inside the bar at the pace of the download's events. The entries end
    // short of the whole archive (its directory comes after them), so the
    // bar is full only once the folder is about to be put in place.
    ProgressPacer pacer(timing.now(), timing.progress_every);
    std::optional<std::uint64_t> shown;
    const auto show_unpacked = [&](std::uint64_t bytes, bool now) {
        bytes = std::min(bytes, archive.size);
        if (shown == bytes || !(pacer.due(timing.now()) || now)) return;
        shown = bytes;
        emit_progress(core, slug, InstallPhase::installing, archive.size, archive.size, 0, bytes);
    };
    show_unpacked(streaming ? streaming->unpacked().value_or(0) : 0, true);
    std::uint64_t reached = shown.value_or(0);
    const auto unpacking = [&](std::uint64_t bytes) {
        reached = bytes;
        show_unpacked(bytes, false);
    };

    // From here on the job's flags are not looked at until the game wait: a
    // verified archive is unpacked to the end once started.
    std::uint64_t size_on_disk = 0;
    std::set<std::string> links;
    try {
        std::optional<StreamUnpacked> streamed;
        if (streaming) streamed = streaming->finish(archive.size, unpacking);
        streaming.reset();
        if (streamed) {
            size_on_disk = streamed->bytes;
            links = std::move(streamed->links);
        } else {
            std::error_code ignored;
            fs::remove_all(unpacked, ignored);  // what an interrupted earlier run left
            fs::remove(folder / kUnpackedCountName, ignored);
            unpacking(0);
            size_on_disk = unpack_archive(archive.path, unpacked, &links, unpacking, build.executable);
        }
        show_unpacked(reached, true);  // the last entry, whatever the pace
    } catch (const UserError& e) {
        // An archive with damaged entries that still matched the build's size
        // and SHA-256 fails the same way every time: it goes, so that nothing
        // (the player, the interface's automatic resume) retries it for ever
        // without a request, and a fixed build is downloaded afresh.
        streaming.reset();
        if (e.code() == ErrorCode::bad_build) discard_working_folders(core, slug);
        throw;
    }
    std::error_code ec;
    const fs::path root = find_game_root(unpacked, *executable);
    const fs::path program = root / fs::path(*executable);
    if (!fs::exists(program, ec)) throw incomplete_error();
    // The program starts whatever made the archive: one made on Windows
    // stores no mode, and its files come out not executable.
    if constexpr (platform::kUnixFiles) {
        if (fs::is_regular_file(fs::symlink_status(program, ec)))
            fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ec);
    }
    // Only now, with every file written, may links become real ones.
    make_real_links(unpacked, root, links);
    const Manifest manifest = verified ? manifest_of(*verified, build) : build_manifest(archive.path, build);

    const fs::path install = store::install_dir(core.config, slug);
    const fs::path aside = store::replaced_dir(core.config, slug);
    const InstalledGame game{build.version, build.executable, size_on_disk};
    CommitSteps steps;
    steps.announce = [&] {
        emit_progress(core, slug, InstallPhase::installing, archive.size, archive.size, 0, archive.size);
    };
    // The old build is moved aside, not deleted, until the new one is in
    // place: at every moment one complete build is there or aside, and a
    // failure (or a kill, see recover_replacement) brings the old one back.
    steps.put_in_place = [&] {
        std::error_code ec;
        fs::remove_all(aside, ec);
        ec.clear();
        const bool had_old = fs::exists(fs::symlink_status(install, ec));
        if (had_old) {
            fs::rename(install, aside, ec);
            if (ec) throw io_error(system_text(ec));
        }
        fs::rename(root, install, ec);
        if (ec) {
            std::error_code ignored;
            if (had_old) fs::rename(aside, install, ignored);
            throw io_error(system_text(ec));
        }
    };
    // The archive is not needed any more. Removed before the wait for the
    // disk, its pages are dropped instead of written out; a crash from here
    // to the registry costs the next run a download, never a damaged game.
    steps.drop = [&] { discard_working_folders(core, slug); };
    steps.clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    };
    commit_build(core, slug, job, install, archive.size, timing.wait, manifest, game, steps);
    return game;
}

InstalledGame install_with_job(Core& core, const std::string& slug, const Build& build, InstallJob& job,
                               const JobTiming& timing) {
    recover_replacement(core, slug);
    const Registry registry = read_registry(core.config);
    std::error_code ec;
    if (registry.count(slug) && fs::exists(store::install_dir(core.config, slug), ec)) {
        try {
            return sync_run(core, slug, build, job, SyncMode::update, timing).game;
        } catch (const UserError& e) {
            if (e.code() != ErrorCode::delta_unsupported) throw;
        }
    }
    return full_install(core, slug, build, job, timing);
}

}  // namespace

InstalledGame install_game(Core& core, const std::string& slug, const JobTiming& timing) {
    // The build is copied: a catalogue refresh does not change a running install.
    const auto build = catalogue_build(core.library, slug);
    if (!build) throw UserError(ErrorCode::not_available, "This game isn't available for your computer yet.");
    auto registration = JobRegistration::acquire(core.library, slug);
    if (!registration) throw UserError(ErrorCode::busy, "This game is already being installed.");
    InstallJob& job = registration->job();

    // The working folders are cleared while the job still holds the slug, so
    // that an install started right after this one cannot lose its fresh
    // download to this cleanup.
    try {
        InstalledGame game = install_with_job(core, slug, *build, job, timing);
        discard_working_folders(core, slug);
        return game;
    } catch (const UserError& e) {
        // Before the point of no return a cancel ends the job, whatever the
        // stage it reached failed with: the user asked for this end, and the
        // installed build is as it was. Past it, the failure is the answer.
        const bool committed = job.applying;
        if (!committed && (job.cancelled || e.code() == ErrorCode::cancelled)) {
            discard_working_folders(core, slug);
            throw cancelled_error();
        }
        if (e.code() == ErrorCode::corrupted) discard_working_folders(core, slug);
        throw;
    }
}

}  // namespace orvane
