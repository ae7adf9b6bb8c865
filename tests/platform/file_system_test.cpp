#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "support/fakes.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileError;
using platform::OpenMode;
using testing::TempDir;

// The code of what `f` throws; 0 when it throws nothing.
template <class F>
int error_code_of(F f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.code();
    }
    return 0;
}

TEST(File, WritesAndReadsAtPositionsPastFourGibibytes) {
    TempDir dir;
    const auto path = dir.path() / "build.zip";
    // A 64-bit offset all the way down; the file system keeps the gap sparse.
    const std::uint64_t high = (std::uint64_t{5} << 30) + 3;
    {
        File f(path, OpenMode::replace);
        f.write("0123456789");
        f.write_at(2, "ab", 2);
        f.write("|");  // the position stayed after the 10 bytes
        f.write_at(high, "end", 3);
        EXPECT_EQ(f.size(), high + 3);
        f.close();
    }
    File f(path, OpenMode::read);
    char got[16] = {};
    ASSERT_EQ(f.read_at(0, got, 11), 11u);
    EXPECT_EQ(std::string(got, 11), "01ab456789|");
    ASSERT_EQ(f.read_at(high - 2, got, sizeof got), 5u);
    EXPECT_EQ(std::string(got, 5), std::string("\0\0end", 5));
    EXPECT_EQ(f.read_at(high + 3, got, sizeof got), 0u);
    EXPECT_EQ(f.read_at(high + 100, got, sizeof got), 0u);
}

TEST(File, GathersPiecesInOrderAtTheEndUpToItsLimit) {
    TempDir dir;
    const auto path = dir.path() / "build.zip";
    write_file(path, "kept|");
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) texts.push_back(std::to_string(i % 10) + "-");
    std::vector<platform::WritePiece> pieces{{nullptr, 0}};
    for (const auto& t : texts) pieces.push_back({t.data(), t.size()});
    std::string expected = "kept|";
    for (std::size_t i = 0; i + 1 < File::kMostPieces; ++i) expected += texts[i];

    File f(path, OpenMode::append);
    EXPECT_EQ(f.write_some(pieces), expected.size() - 5);
    f.close();
    EXPECT_EQ(read_file(path), expected);
}

TEST(File, RefusesALinkWhereAskedAndLeavesItsTargetAlone) {
    TempDir dir;
    const auto target = dir.path() / "target";
    const auto link = dir.path() / "link";
    write_file(target, "target text");
    fs::create_symlink(target, link);
    const struct {
        const char* name;
        OpenMode mode;
        int code;
    } cases[] = {
        {"read", OpenMode::read, ELOOP},
        {"replace", OpenMode::replace, ELOOP},
        {"append", OpenMode::append, ELOOP},
        {"create new", OpenMode::create_new, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_code_of([&] { File(link, c.mode, {.no_follow = true}); }), c.code);
    }
    EXPECT_EQ(read_file(target), "target text");
    // Not asked, the link is followed.
    char got[6] = {};
    EXPECT_EQ(File(link, OpenMode::read).read(got, 6), 6u);
    EXPECT_EQ(std::string(got, 6), "target");
}

TEST(File, TellsWhichFileItIsAndSetsItsMode) {
    TempDir dir;
    write_file(dir.path() / "a", "a");
    write_file(dir.path() / "b", "b");
    fs::create_hard_link(dir.path() / "a", dir.path() / "a2");
    const auto a = File(dir.path() / "a", OpenMode::read).info();
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.size, 1u);
    EXPECT_EQ(File(dir.path() / "a2", OpenMode::read).info().id, a.id);
    EXPECT_NE(File(dir.path() / "b", OpenMode::read).info().id, a.id);

    const auto path = dir.path() / "game";
    const mode_t mask = ::umask(022);
    {
        File f(path, OpenMode::create_new, {.mode = 0600});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        f.set_mode(0751);
    }
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

TEST(FileError, CarriesTheSystemsCodeAndSentence) {
    TempDir dir;
    for (const auto& path : {dir.path() / "absent", dir.path() / "gone" / "absent"}) {
        SCOPED_TRACE(path);
        try {
            File(path, OpenMode::read);
            ADD_FAILURE() << "opened";
        } catch (const FileError& e) {
            EXPECT_EQ(e.code(), ENOENT);
            EXPECT_TRUE(e.not_found());
            EXPECT_STREQ(e.what(), "No such file or directory");
        }
    }
    try {
        File(dir.path(), OpenMode::replace);
        FAIL() << "opened a folder for writing";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EISDIR);
        EXPECT_FALSE(e.not_found());
        EXPECT_STREQ(e.what(), "Is a directory");
    }
    EXPECT_EQ(platform::error_text(ENOSPC), "No space left on device");
}

TEST(FileSystem, RenamesRemovesFlushesAndTellsFreeSpace) {
    TempDir dir;
    write_file(dir.path() / "a", "from a");
    write_file(dir.path() / "b", "the old b");
    platform::rename_file(dir.path() / "a", dir.path() / "b");
    EXPECT_EQ(read_file(dir.path() / "b"), "from a");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    EXPECT_EQ(error_code_of([&] { platform::rename_file(dir.path() / "a", dir.path() / "c"); }), ENOENT);

    EXPECT_TRUE(platform::remove_file(dir.path() / "b"));
    EXPECT_FALSE(platform::remove_file(dir.path() / "b"));
    fs::create_directories(dir.path() / "full" / "x");
    EXPECT_EQ(error_code_of([&] { platform::remove_file(dir.path() / "full"); }), ENOTEMPTY);
    EXPECT_TRUE(platform::remove_file(dir.path() / "full" / "x"));

    EXPECT_NO_THROW(platform::sync_folder(dir.path()));
    EXPECT_NO_THROW(platform::sync_file_system(dir.path()));
    for (const auto& call : {platform::sync_folder, platform::sync_file_system})
        EXPECT_EQ(error_code_of([&] { call(dir.path() / "gone"); }), ENOENT);

    EXPECT_GT(platform::space_available(dir.path()), 0u);
    EXPECT_EQ(error_code_of([&] { platform::space_available(dir.path() / "gone"); }), ENOENT);
}

TEST(Socket, IsClosedWhenAProgramStarts) {
    const platform::SocketHandle s = platform::open_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, platform::kNoSocket) << platform::error_text(errno);
    EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    ::close(s);
}

}  // namespace
}  // namespace orvane
