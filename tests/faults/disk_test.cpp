// A data folder that fills up and a games folder that cannot be written: the
// install fails, before its first byte with "no_space" when the sizes are
// known in advance and with "io" otherwise; the game installed before stays
// as it was, no job is left behind, and once the disk has room again (or is
// writable) the next install ends with the exact build.
//
// Both need mounts, so root: a tmpfs of a chosen size as the data folder, a
// read-only bind mount over the games folder. Where mounting is not allowed
// the tests skip and say why.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "base/config.h"
#include "faults/scene.h"
#include "jobs/space.h"

namespace orvane::faults {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kRoomy = 64 << 20;

// A mount that lasts as long as this object: unmounted in every case.
class Mount {
public:
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() { unmount(); }

    // Each returns an empty text on success, else the system's reason.
    std::string tmpfs(const fs::path& at, std::uint64_t bytes) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + std::to_string(bytes)).c_str()) != 0)
            return std::strerror(errno);
        at_ = at;
        return {};
    }
    std::string resize(std::uint64_t bytes) {
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    ("size=" + std::to_string(bytes)).c_str()) != 0)
            return std::strerror(errno);
        return {};
    }
    std::string read_only(const fs::path& folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::strerror(errno);
        at_ = folder;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::strerror(errno);
        return {};
    }
    void unmount() {
        if (at_.empty()) return;
        if (::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
        at_.clear();
    }

private:
    fs::path at_;
};

std::uint64_t used_bytes(const fs::path& at) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) throw std::runtime_error("statvfs " + at.string());
    return static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

// What files take on a tmpfs: whole pages.
std::uint64_t pages(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
std::uint64_t pages(const Tree& files) {
    std::uint64_t total = 0;
    for (const auto& [path, data] : files) total += pages(data.size());
    return total;
}

// The files of `b` that `a` lacks or holds otherwise: what an update stages.
Tree changed(const Tree& a, const Tree& b) {
    Tree out;
    for (const auto& [path, data] : b) {
        auto it = a.find(path);
        if (it == a.end() || it->second != data) out[path] = data;
    }
    return out;
}

// The figures the space check names: what it needs (with the launcher's
// margin) and what the disk has free.
std::string no_space(std::uint64_t needed, const fs::path& disk) {
    struct statvfs st {};
    if (::statvfs(disk.c_str(), &st) != 0) throw std::runtime_error("statvfs " + disk.string());
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return "no_space: " + no_space_error(needed, free).message();
}

std::uint64_t bytes(const Tree& files) {
    std::uint64_t total = 0;
    for (const auto& [path, data] : files) total += data.size();
    return total;
}

const std::uint64_t kDefaultKeepFree = AppConfig{}.keep_free;

TEST(FullDisk, AGameThatCannotFitFailsBeforeItsFirstByte) {
    Scene scene;
    Mount disk;
    if (auto why = disk.tmpfs(scene.data, kRoomy); !why.empty())
        GTEST_SKIP() << "cannot mount a tmpfs as the data folder (" << why << "); this test needs root";
    scene.start();
    // The archive and everything in it, plus the margin the launcher keeps
    // free: more than the disk holds, although the game alone would fit.
    const std::uint64_t needed = scene.road.a.archive_size + bytes(scene.road.a.files) + kDefaultKeepFree;
    ASSERT_LT(scene.road.a.archive_size + bytes(scene.road.a.files), kRoomy);
    const std::uint64_t used = used_bytes(scene.data);
    EXPECT_EQ(scene.run("game_install", LongRoad::slug), no_space(needed, scene.data));
    EXPECT_FALSE(fs::exists(scene.data / "games" / ".long-road.download")) << "a byte was fetched";
    EXPECT_EQ(used_bytes(scene.data), used);
    EXPECT_EQ(scene.call("downloads_pending"), (Json{{"ok", Json::object()}}));
    EXPECT_FALSE(fs::exists(scene.install_dir(LongRoad::slug)));
    scene.stop();

    // With a smaller margin it fits.
    scene.host_options = {"--keep-free", std::to_string(kPage)};
    scene.start();
    EXPECT_EQ(scene.run("game_install", LongRoad::slug), "ok");
    scene.expect_long_road(scene.road.a);
    scene.stop();
}

TEST(FullDisk, FailsBeforeWritingOrWithIoAndKeepsTheInstalledBuild) {
    struct Case {
        const char* name;
        bool ranges;  // the service answers ranges: the update goes file by file, sizes are known first
        std::function<std::uint64_t(const LongRoad&)> room;  // free space left once 1.0 is installed
        // "no_space" (the sizes were known before the first byte) or "io".
        const char* fails_with;
        // What the failed run left shows that it stopped in that stage.
        std::function<bool(const fs::path& games, const LongRoad&)> stopped_there;
    };
    auto archive_bytes = [](const fs::path& games) {
        std::error_code ec;
        const auto n = fs::file_size(games / ".long-road.download" / "build.zip", ec);
        return ec ? 0 : n;
    };
    auto nothing_staged = [](const fs::path& games, const LongRoad&) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(games / ".long-road.patch", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file()) return false;
        return !fs::exists(games / ".long-road.download");
    };
    // Each leaves room for half of what the failing stage writes, and for
    // everything before it.
    const std::vector<Case> cases = {
        {"staging changed files", true, [](const LongRoad& g) { return pages(changed(g.a.files, g.b.files)) / 2; },
         "no_space", nothing_staged},
        {"downloading the whole archive", false, [](const LongRoad& g) { return pages(g.b.archive_size) / 2; }, "io",
         [&](const fs::path& games, const LongRoad& g) { return archive_bytes(games) < g.b.archive_size; }},
        {"unpacking it", false,
         [](const LongRoad& g) { return pages(g.b.archive_size) + kPage + pages(g.b.files) / 2; }, "io",
         [&](const fs::path& games, const LongRoad& g) {
             return archive_bytes(games) == g.b.archive_size && fs::exists(games / ".long-road.download" / "files");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // No margin: these runs fill the disk to its last page.
        scene.host_options = {"--keep-free", "0"};
        Mount disk;
        if (auto why = disk.tmpfs(scene.data, kRoomy); !why.empty())
            GTEST_SKIP() << "cannot mount a tmpfs as the data folder (" << why << "); this test needs root";
        scene.start();
        ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
        const std::uint64_t room = c.room(scene.road);
        ASSERT_EQ(disk.resize(used_bytes(scene.data) + room), "");

        scene.offer(scene.road.b.version);
        devservice::ArchiveFault whole;
        whole.ignore_range = true;
        if (!c.ranges) scene.games().set_fault(LongRoad::slug, whole);
        const std::string outcome = scene.run("game_install", LongRoad::slug);
        if (std::string_view(c.fails_with) == "io") {
            EXPECT_EQ(outcome, "io: A file operation failed: No space left on device");
        } else {
            EXPECT_EQ(outcome, no_space(bytes(changed(scene.road.a.files, scene.road.b.files)), scene.data));
        }
        EXPECT_TRUE(c.stopped_there(scene.data / "games", scene.road)) << "the run stopped in another stage";
        scene.expect_long_road(scene.road.a);

        ASSERT_EQ(disk.resize(kRoomy), "");
        scene.games().clear_faults();
        EXPECT_EQ(scene.run("game_install", LongRoad::slug), "ok");
        scene.expect_long_road(scene.road.b);
        scene.stop();
    }
}

TEST(ReadOnlyGamesFolder, FailsCleanlyAndInstallsOnceWritable) {
    struct Case {
        const char* name;
        bool installed_before;  // long-road 1.0 is there, so this is an update to 1.1
    };
    for (const Case c : {Case{"fresh install", false}, Case{"update", true}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.start();
        scene.install_ember();
        if (c.installed_before) {
            ASSERT_EQ(scene.run("game_install", LongRoad::slug), "ok");
            scene.offer(scene.road.b.version);
        }
        const Build& want = c.installed_before ? scene.road.b : scene.road.a;

        Mount locked;
        if (auto why = locked.read_only(scene.data / "games"); !why.empty())
            GTEST_SKIP() << "cannot make the games folder read-only with a bind mount (" << why
                         << "); this test needs root";
        const std::string refused = "io: A file operation failed: Read-only file system";
        EXPECT_EQ(scene.run("game_install", LongRoad::slug), refused);
        EXPECT_EQ(scene.call("downloads_pending"), (Json{{"ok", Json::object()}}));
        // No job stayed behind: a second try is refused by the disk, not as "busy".
        EXPECT_EQ(scene.run("game_install", LongRoad::slug), refused);
        if (c.installed_before)
            scene.expect_long_road(scene.road.a);
        else
            EXPECT_FALSE(fs::exists(scene.install_dir(LongRoad::slug)));
        scene.expect_ember_untouched();

        locked.unmount();
        EXPECT_EQ(scene.run("game_install", LongRoad::slug), "ok");
        scene.expect_long_road(want);
        scene.expect_ember_untouched();
        scene.stop();
    }
}

}  // namespace
}  // namespace orvane::faults
