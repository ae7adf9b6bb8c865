/*
 * Tests update_install against a loopback HTTP server that serves installer bytes. The offer
 * placed in the core's pending_update supplies the URL, digest, size and version. Each test then
 * checks the update folder, the progress events, the recorded starts and the requested exit code.
 * Fixture bundles the server, a TestCore pointed at it, and helpers that set the offer, list the
 * event phases and capture the thrown UserError. The UpdateFolder tests cover folders and links
 * another account planted, a link of the launcher's own, and an installer swapped after its check
 * through a custom event sink.
 */
#include "updater/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/sha256.h"
#include "base/user_error.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/fakes.h"
#include "support/loopback.h"
#include "support/other_account.h"
#include "support/stall_limit.h"

namespace orvane {
namespace {

using testing::Loopback;
using testing::TestCore;

// Hex SHA-256 of the bytes, in the form an offer carries; the misconfigured cases rely on its 64
// characters.
std::string sha256_of(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex_digest();
}

// Serves installer bytes at /dl/installer and counts the requests.
struct InstallerServer {
    InstallerServer() {
        // Runs on the server's thread. The atomic count needs no lock, while status and body are
        // read under mu because set() may change them.
        server.server().Get("/dl/installer", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            std::lock_guard lock(mu);
            res.status = status;
            // An empty body sets no content, so the 204 case sends nothing at all.
            if (!body.empty()) res.set_content(body, "application/octet-stream");
        });
        // Started in the constructor, after the handler has been registered, because Loopback
        // requires handlers to be set before start.
        server.start();
    }
    void set(int s, std::string b) {
        std::lock_guard lock(mu);
        status = s;
        body = std::move(b);
    }
    Loopback server;
    std::mutex mu;
    int status = 200;
    std::string body;
    std::atomic<int> requests{0};
};

// 300 × 1024 = 307200 bytes, the downloaded and total values in the final event.
const std::string kPayload(300 * 1024, 'P');  // several chunks

struct Fixture {
    InstallerServer server;
    // The server is declared first, so its URL exists when the core is built, and the core is
    // destroyed before the server stops.
    TestCore t{server.server.url()};
    JobTiming timing{.progress_every = kUpdateProgressEvery};
    std::chrono::milliseconds exit_after{1};

    // In the launcher's own data folder: the temporary folder is every account's.
    std::filesystem::path folder() const { return t.data_dir() / "OrvaneDesktopUpdate"; }
    void offer(UpdateOffer o) {
        // Replaces any earlier offer under the offer's mutex, so each loop case starts from its
        // own offer.
        std::lock_guard lock(t.core->pending_update.mu);
        t.core->pending_update.offer = std::move(o);
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : t.events->events()) {
            // Any event with another name fails the test, but its phase is still collected.
            EXPECT_EQ(e.name, "update-progress");
            out.push_back(e.payload["phase"].get<std::string>());
        }
        return out;
    }
    UserError fails() {
        try {
            update_install(*t.core, timing, exit_after);
        } catch (const UserError& e) {
            return e;
        }
        // Success fails the test; the returned internal error with an empty message also makes
        // most comparisons fail.
        ADD_FAILURE() << "update_install succeeded";
        return UserError(ErrorCode::internal, "");
    }
};

TEST(UpdateInstall, NoOfferTouchesNothing) {
    Fixture f;
    EXPECT_EQ(f.fails(), UserError(ErrorCode::no_update, "No update is available for this computer yet."));
    // Without an offer, not even the update folder is created.
    EXPECT_FALSE(std::filesystem::exists(f.folder()));
}

TEST(UpdateInstall, MisconfiguredOffersNeverDownloadOrStart) {
    Fixture f;
    const std::string base = f.server.server.url();
    const std::string port = std::to_string(f.server.server.port());
    const std::string digest = sha256_of(kPayload);
    struct Case {
        const char* name;
        UpdateOffer offer;
    };
    const Case cases[] = {
        {"another host", {"2.0", "http://localhost:" + port + "/dl/installer", digest, kPayload.size()}},
        {"another scheme", {"2.0", "https://127.0.0.1:" + port + "/dl/installer", digest, kPayload.size()}},
        {"another port", {"2.0", "http://127.0.0.1:1/dl/installer", digest, kPayload.size()}},
        {"unresolvable", {"2.0", "http://[::1", digest, kPayload.size()}},
        {"63 digits", {"2.0", "/dl/installer", digest.substr(1), kPayload.size()}},
        {"65 digits", {"2.0", "/dl/installer", digest + "0", kPayload.size()}},
        {"not hexadecimal", {"2.0", "/dl/installer", "g" + digest.substr(1), kPayload.size()}},
        {"empty version", {"", "/dl/installer", digest, kPayload.size()}},
        {"version with a blank", {"2.0 beta", "/dl/installer", digest, kPayload.size()}},
        {"version with a slash", {"../2.0", "/dl/installer", digest, kPayload.size()}},
        {"version with a backslash", {"2\\0", "/dl/installer", digest, kPayload.size()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture for all cases, so the checks after the loop cover every case together.
        f.offer(c.offer);
        EXPECT_EQ(f.fails(),
                  UserError(ErrorCode::bad_update, "This update is misconfigured on Orvane. Please try again later."));
    }
    // Zero requests shows that each offer was refused before any connection was made.
    EXPECT_EQ(f.server.requests, 0);
    EXPECT_FALSE(std::filesystem::exists(f.folder()));
    EXPECT_TRUE(f.t.starter->starts().empty());
}

TEST(UpdateInstall, DownloadsChecksStartsAndExits) {
    Fixture f;
    f.server.set(200, kPayload);
    // A bare path, the default port spelled out would do too; the digest in capitals.
    std::string upper = sha256_of(kPayload);
    // Upper-casing every hex digit shows the digest comparison ignores case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Dots, a dash and an underscore are accepted in the version, which appears unchanged in the
    // file name below.
    f.offer({"2.0.1-beta_3", "/dl/installer", upper, kPayload.size()});
    // Left over from an earlier attempt.
    std::filesystem::create_directories(f.folder());
    write_file(f.folder() / "stale", "x");

    // Success returns a null Json value.
    EXPECT_TRUE(update_install(*f.t.core, f.timing, f.exit_after).is_null());

    const auto installer = f.folder() / "OrvaneDesktop_v2.0.1-beta_3";
    EXPECT_EQ(read_file(installer), kPayload);
    EXPECT_FALSE(std::filesystem::exists(f.folder() / "stale")) << "each attempt starts with an empty folder";
    struct stat st {};
    ASSERT_EQ(stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "runnable by its owner only";
    ASSERT_EQ(lstat(f.folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "nobody else may look into the folder or add to it";
    // The folder belongs to the effective user, which is checked with lstat, so a link does not
    // pass in the folder's place.
    EXPECT_EQ(st.st_uid, geteuid());

    auto starts = f.t.starter->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, installer);
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"/P", "/UPDATE", "/R"}));
    // Exit code 0 is requested only after the start was recorded.
    EXPECT_EQ(f.t.exit->code(), 0);

    auto phases = f.phases();
    // At least one downloading event plus the last three phases.
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases.front(), "downloading") << "the first chunk is reported at once";
    EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
              (std::vector<std::string>{"verifying", "installing", "restarting"}));
    // Writing i + 3 < size rather than i < size - 3 avoids an unsigned wrap when the list is
    // short.
    for (std::size_t i = 0; i + 3 < phases.size(); ++i) EXPECT_EQ(phases[i], "downloading");
    const auto events = f.t.events->events();
    EXPECT_EQ(json::compact(events.back().payload),
              R"({"phase":"restarting","downloaded":307200,"total":307200})");
    // A single request shows the download was not retried.
    EXPECT_EQ(f.server.requests, 1);
}

TEST(UpdateInstall, EmptyInstallerOfSizeZero) {
    Fixture f;
    // Status 204 with no body, a declared size of 0 and the digest of zero bytes still end in a
    // start.
    f.server.set(204, "");
    f.offer({"2", "/dl/installer", sha256_of(""), 0});
    update_install(*f.t.core, f.timing, f.exit_after);
    EXPECT_EQ(f.t.starter->starts().size(), 1u);
}

TEST(UpdateInstall, WrongBytesNeverStart) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        UpdateOffer offer;
        UserError want;
        bool file_left;  // an oversize download stays until the next attempt
        bool verified;   // the "verifying" event came
    };
    const std::string digest = sha256_of(kPayload);
    const UserError corrupted(ErrorCode::corrupted, "The update download was damaged. Please try again.");
    // Traced cases: a 404 fails as download_failed and keeps no file. One byte too many fails as
    // corrupted before verifying, and the oversize file stays. One byte short and a same-size
    // wrong body both reach verifying, and their file is removed.
    const Case cases[] = {
        {"404", 404, "missing", {"2", "/dl/installer", digest, kPayload.size()},
         UserError(ErrorCode::download_failed, "The update couldn't be downloaded (error 404)."), false, false},
        {"one byte too many", 200, kPayload + "X", {"2", "/dl/installer", digest, kPayload.size()}, corrupted, true,
         false},
        {"one byte short", 200, kPayload.substr(1), {"2", "/dl/installer", digest, kPayload.size()}, corrupted,
         false, true},
        {"same size, other digest", 200, std::string(kPayload.size(), 'Q'),
         {"2", "/dl/installer", digest, kPayload.size()}, corrupted, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so files, events and requests do not carry over between cases.
        Fixture f;
        f.server.set(c.status, c.body);
        f.offer(c.offer);
        EXPECT_EQ(f.fails(), c.want);
        // Version "2" gives the installer the name OrvaneDesktop_v2.
        EXPECT_EQ(std::filesystem::exists(f.folder() / "OrvaneDesktop_v2"), c.file_left);
        auto phases = f.phases();
        EXPECT_EQ(std::find(phases.begin(), phases.end(), "verifying") != phases.end(), c.verified);
        EXPECT_TRUE(f.t.starter->starts().empty());
        EXPECT_FALSE(f.t.exit->code());
        // The offer stays for another attempt.
        std::lock_guard lock(f.t.core->pending_update.mu);
        EXPECT_TRUE(f.t.core->pending_update.offer);
    }
}

TEST(UpdateInstall, NoServerIsNetworkAndAStartFailureIsInstallFailed) {
    {
        // unused_port gives a port nothing listens on, so the connection fails. The offer's digest
        // is well formed, so the request is actually attempted.
        TestCore t("http://127.0.0.1:" + std::to_string(testing::unused_port()));
        t.core->pending_update.offer = UpdateOffer{"2", "/dl/installer", std::string(64, '0'), 1};
        try {
            update_install(*t.core);
            FAIL();
        } catch (const UserError& e) {
            EXPECT_EQ(e.code(), ErrorCode::network);
        }
    }
    Fixture f;
    f.server.set(200, kPayload);
    f.offer({"2", "/dl/installer", sha256_of(kPayload), kPayload.size()});
    // The starter fails only after the download and its check; its text is appended to the
    // install_failed message, and no exit is requested.
    f.t.starter->fail_with = "Permission denied";
    EXPECT_EQ(f.fails(), UserError(ErrorCode::install_failed, "The update couldn't start: Permission denied"));
    EXPECT_FALSE(f.t.exit->code());
}

// A server that sends part of the installer and then goes silent without
// hanging up: the update has no cancel, so the stall limit is its way out and
// the update screen gets its error instead of waiting for ever.
TEST(UpdateInstall, ASilentServerEndsTheDownloadAsNetwork) {
    // Declared before the server, so the Gate still exists while the server shuts down.
    testing::Gate release;  // outlives the server, whose handler it lets go
    Loopback silent;
    silent.server().Get("/dl/installer", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kPayload.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends 1000 of the 307200 bytes; later calls
                                     // block until release, then return false to end the response.
                                     if (offset == 0) return sink.write(kPayload.data(), 1000);
                                     release.wait();
                                     return false;
                                 });
    });
    silent.start();
    struct Release {
        testing::Gate& g;
        ~Release() { g.open(); }
    } at_end{release};
    TestCore t(silent.url());
    // Shortened from 30 s so the stall ends the download within the test's time.
    t.core->config.stall_timeout = testing::kTestStallLimit;
    t.core->pending_update.offer = UpdateOffer{"2", "/dl/installer", sha256_of(kPayload), kPayload.size()};
    try {
        update_install(*t.core);
        FAIL() << "update_install succeeded";
    } catch (const UserError& e) {
        EXPECT_EQ(e, UserError(ErrorCode::network, "Can't reach Orvane. Check your internet connection and try again."));
    }
    EXPECT_TRUE(t.starter->starts().empty());
}

// The real process starter runs the downloaded installer with exactly the three
// arguments.
TEST(UpdateInstall, RealInstallerReceivesExactlyItsArguments) {
    Fixture f;
    const auto record = f.t.temp.path() / "installer-args";
    // The script writes the argument count and then each argument, one per line, into a .tmp file,
    // then renames it. The record therefore appears complete at once, and polling for its
    // existence never reads a half-written file.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".tmp' && mv '" +
                               record.string() + ".tmp' '" + record.string() + "'\n";
    f.server.set(200, script);
    f.offer({"3.0", "/dl/installer", sha256_of(script), script.size()});
    // Replaces the fake starter with the real one, so f.t.starter records nothing in this test.
    f.t.core->platform.starter = platform::make_system_starter();
    update_install(*f.t.core, f.timing, f.exit_after);
    // The result is ignored; if the record never appears, read_file below fails the test instead.
    testing::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10),
                        std::chrono::milliseconds(20));
    // The first line, 3, is $#, the number of arguments.
    EXPECT_EQ(read_file(record), "3\n/P\n/UPDATE\n/R\n");
    EXPECT_EQ(f.t.exit->code(), 0);
}

namespace fs = std::filesystem;

struct Planted {
    fs::path victim;
    std::string text = "the user's own file\n";
};

// A file of the user's that a planted link points at, and what it must stay.
Planted plant_victim(const fs::path& at, uid_t uid, gid_t gid) {
    Planted p{at};
    write_file(p.victim, p.text);
    // The tests pass the effective ids, so the victim belongs to the account running the launcher.
    EXPECT_EQ(::chown(p.victim.c_str(), uid, gid), 0);
    fs::permissions(p.victim, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return p;
}

void expect_untouched(const Planted& p) {
    EXPECT_EQ(read_file(p.victim), p.text) << "written through a planted link";
    struct stat st {};
    ASSERT_EQ(::stat(p.victim.c_str(), &st), 0);
    // The mode is checked as well, so a chmod through the link is caught too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever another account has put where the launcher's own update folder goes
// is refused and left alone; a link of the launcher's own is removed, never
// followed.
TEST(UpdateFolder, AnotherAccountsFolderOrLinkInItsPlaceIsRefused) {
    testing::OtherAccount stranger;
    if (!stranger.missing.empty()) GTEST_SKIP() << stranger.missing;
    struct Case {
        const char* name;
        bool link;  // the update folder's name is a link to the stranger's folder
    };
    for (const Case c : {Case{"a folder of the stranger's", false}, Case{"a link of the stranger's", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.set(200, kPayload);
        f.offer({"2", "/dl/installer", sha256_of(kPayload), kPayload.size()});
        const Planted profile = plant_victim(f.t.temp.path() / "victim", ::geteuid(), ::getegid());
        // In the link case the stranger's folder lies elsewhere and the update folder's name is a
        // link to it; otherwise the stranger's folder sits at the update folder itself.
        const fs::path theirs = c.link ? f.t.temp.path() / "theirs" : f.folder();
        fs::create_directories(f.t.data_dir());
        fs::create_directories(theirs);
        // Mode 0777, so the launcher's account could write into it if it tried.
        fs::permissions(theirs, fs::perms::all, fs::perm_options::replace);
        ASSERT_EQ(::chown(theirs.c_str(), stranger.uid, stranger.gid), 0);
        fs::create_symlink(profile.victim, theirs / "OrvaneDesktop_v2");
        // lchown changes the link's owner, not the victim's, which keeps its own owner and mode.
        ASSERT_EQ(::lchown((theirs / "OrvaneDesktop_v2").c_str(), stranger.uid, stranger.gid), 0);
        if (c.link) {
            fs::create_symlink(theirs, f.folder());
            ASSERT_EQ(::lchown(f.folder().c_str(), stranger.uid, stranger.gid), 0);
        }

        // The refusal surfaces as an io error, checked by its code and message prefix.
        const UserError e = f.fails();
        EXPECT_EQ(e.code(), ErrorCode::io);
        EXPECT_TRUE(e.message().starts_with("A file operation failed: ")) << e.message();
        expect_untouched(profile);
        EXPECT_TRUE(fs::is_symlink(theirs / "OrvaneDesktop_v2")) << "the stranger's files are left alone";
        EXPECT_TRUE(f.t.starter->starts().empty());
        // Zero requests shows the folder was refused before the download began.
        EXPECT_EQ(f.server.requests, 0) << "refused before downloading";
    }
}

TEST(UpdateFolder, ALinkOfTheLaunchersOwnIsReplacedNotFollowed) {
    Fixture f;
    f.server.set(200, kPayload);
    f.offer({"2", "/dl/installer", sha256_of(kPayload), kPayload.size()});
    const fs::path elsewhere = f.t.temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere / "keep", "kept");
    fs::create_directories(f.t.data_dir());
    // This link belongs to the test's own account, which is also the launcher's account.
    fs::create_symlink(elsewhere, f.folder());

    EXPECT_TRUE(update_install(*f.t.core, f.timing, f.exit_after).is_null());
    EXPECT_EQ(read_file(elsewhere / "keep"), "kept");
    EXPECT_FALSE(fs::exists(elsewhere / "OrvaneDesktop_v2"));
    EXPECT_FALSE(fs::is_symlink(f.folder()));
    // The link was replaced by a real folder that holds the installer, and the target folder was
    // left as it was.
    EXPECT_EQ(read_file(f.folder() / "OrvaneDesktop_v2"), kPayload);
}

// Whoever could change the installer between its check and its start would
// have the launcher start their program. Here the file is swapped at the last
// moment the launcher reports before starting it.
class SwapInstaller : public platform::EventSink {
public:
    explicit SwapInstaller(std::vector<fs::path> folders) : folders_(std::move(folders)) {}
    void emit(std::string_view name, const Json& payload) override {
        // Acts only on the installing phase, which comes after verifying and before the start.
        if (name != "update-progress" || payload["phase"] != "installing") return;
        for (const auto& folder : folders_) {
            const auto installer = folder / "OrvaneDesktop_v2";
            if (!fs::exists(installer)) continue;
            write_file(folder / "other", "#!/bin/sh\necho someone else's program\n");
            // The rename puts a different file under the installer's name instead of rewriting the
            // checked file's bytes.
            fs::rename(folder / "other", installer);
        }
    }

private:
    std::vector<fs::path> folders_;
};

TEST(UpdateFolder, AnInstallerChangedAfterItsCheckIsNotStarted) {
    Fixture f;
    f.server.set(200, kPayload);
    f.offer({"2", "/dl/installer", sha256_of(kPayload), kPayload.size()});
    // Replaces the recording sink, so f.t.events stays empty and phases() is not used here.
    f.t.core->platform.events = std::make_shared<SwapInstaller>(
        std::vector<fs::path>{f.folder(), f.t.core->config.temp_dir / "OrvaneDesktopUpdate"});
    // The swap is reported as a damaged download, and nothing is started.
    EXPECT_EQ(f.fails(), UserError(ErrorCode::corrupted, "The update download was damaged. Please try again."));
    EXPECT_TRUE(f.t.starter->starts().empty());
    EXPECT_FALSE(f.t.exit->code());
}

}  // namespace
}  // namespace orvane
