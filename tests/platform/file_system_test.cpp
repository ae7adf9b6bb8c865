/*
 * Checks the platform file layer against the real file system inside a temporary folder. A File is
 * opened in one of the modes read, replace, append or create_new, with options such as no_follow
 * and mode. Each failure is thrown as a FileError carrying the system's error code and sentence,
 * and error_code_of turns that into a number the tests compare. The capped file readers are
 * checked to throw a UserError with the io code for anything but a plain file within its cap. The
 * rename, remove, sync and free-space helpers report errors the same way, and sockets are checked
 * for close-on-exec.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "base/user_error.h"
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
    // Only a FileError is caught; any other exception leaves the test, so a result of 0 means f
    // returned normally.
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
        // This overwrites bytes 2 and 3 of the ten already written, which gives "01ab456789".
        f.write_at(2, "ab", 2);
        f.write("|");  // the position stayed after the 10 bytes
        // The file is 11 bytes long here; writing 3 bytes at 5 GiB + 3 = 5368709123 makes its size
        // 5368709126.
        f.write_at(high, "end", 3);
        EXPECT_EQ(f.size(), high + 3);
        f.close();
    }
    File f(path, OpenMode::read);
    char got[16] = {};
    ASSERT_EQ(f.read_at(0, got, 11), 11u);
    EXPECT_EQ(std::string(got, 11), "01ab456789|");
    // The file ends at high + 3, so a 16-byte read from high - 2 gets only 5 bytes: two zero bytes
    // from the gap, then "end".
    ASSERT_EQ(f.read_at(high - 2, got, sizeof got), 5u);
    EXPECT_EQ(std::string(got, 5), std::string("\0\0end", 5));
    // A read at or past the end returns 0 rather than failing.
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
    // The empty first piece still takes one of the kMostPieces slots, so only kMostPieces - 1
    // texts are expected after the 5 kept bytes.
    for (std::size_t i = 0; i + 1 < File::kMostPieces; ++i) expected += texts[i];

    File f(path, OpenMode::append);
    // In append mode the return value counts only the newly written bytes, not the 5 already in
    // the file.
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
    // With no_follow, create_new fails with EEXIST because the name already exists; the other
    // modes fail with ELOOP on the link.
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
    // Had replace followed the link, it would have truncated the target, so the unchanged text
    // shows that no mode followed it.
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
    // A hard link is the same file, so info().id matches for a and a2 and differs for b.
    fs::create_hard_link(dir.path() / "a", dir.path() / "a2");
    const auto a = File(dir.path() / "a", OpenMode::read).info();
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.size, 1u);
    EXPECT_EQ(File(dir.path() / "a2", OpenMode::read).info().id, a.id);
    EXPECT_NE(File(dir.path() / "b", OpenMode::read).info().id, a.id);

    const auto path = dir.path() / "game";
    // Setting a known umask keeps the checked bits independent of the mask the tests run under;
    // the old mask is restored afterwards.
    const mode_t mask = ::umask(022);
    {
        File f(path, OpenMode::create_new, {.mode = 0600});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Applied through the open file, so it takes effect before the file is closed at the end
        // of the block.
        f.set_mode(0751);
    }
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

// The launcher's own data files are read only when they are plain files of a
// size fit for their kind: a pipe, a device behind a link or a file far too
// large is an "io" failure at once, never a wait or a read without end.
TEST(ReadFile, TakesOnlyAPlainFileWithinItsCap) {
    TempDir dir;
    const auto at = [&](const char* name) { return dir.path() / name; };
    write_file(at("small"), "0123456789");
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at("zeros"));
    fs::create_symlink(at("small"), at("link"));
    fs::create_directory(at("folder"));
    // A writer that holds the pipe open and never writes: a blocking read would wait for ever.
    const int writer = ::open(at("pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    struct Case {
        const char* name;
        std::uint64_t cap;
        std::optional<std::string> bytes;  // nullopt: an "io" failure
    };
    const Case cases[] = {
        {"small", 10, "0123456789"},  // exactly the cap
        {"small", 9, std::nullopt},   // one byte over
        {"small", 0, std::nullopt},
        {"pipe", 1024, std::nullopt},
        {"zeros", 1024, std::nullopt},
        {"link", 1024, std::nullopt},  // a link is not followed out of the folder
        {"folder", 1024, std::nullopt},
        {"missing", 1024, std::nullopt},
    };
    // A successful read must match the expected bytes; a throw must come from a case that expects
    // failure and must carry the io code.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " capped at " + std::to_string(c.cap));
        try {
            const std::string got = read_file(at(c.name), c.cap);
            EXPECT_EQ(std::optional<std::string>(got), c.bytes);
        } catch (const UserError& e) {
            EXPECT_FALSE(c.bytes) << e.message();
            EXPECT_EQ(e.code(), ErrorCode::io);
        }
    }
    // Only a missing file is "nothing" for the reader that allows it.
    EXPECT_EQ(read_file_if_exists(at("missing"), 1024), std::nullopt);
    EXPECT_EQ(read_file_if_exists(at("small"), 1024), "0123456789");
    // Anything other than a missing file still throws here, whether a pipe or a file over its cap.
    EXPECT_THROW(read_file_if_exists(at("pipe"), 1024), UserError);
    EXPECT_THROW(read_file_if_exists(at("small"), 4), UserError);
    // Why a file is too large is said with its name.
    try {
        read_file(at("small"), 4);
    } catch (const UserError& e) {
        EXPECT_NE(e.message().find("small"), std::string::npos) << e.message();
    }
    ::close(writer);
}

TEST(FileError, CarriesTheSystemsCodeAndSentence) {
    TempDir dir;
    // A missing file and a missing parent folder both give ENOENT and count as not found.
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
        // Replace mode on a folder fails with EISDIR, which does not count as not found.
        File(dir.path(), OpenMode::replace);
        FAIL() << "opened a folder for writing";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EISDIR);
        EXPECT_FALSE(e.not_found());
        EXPECT_STREQ(e.what(), "Is a directory");
    }
    // error_text gives the system's sentence for a code without anything being thrown.
    EXPECT_EQ(platform::error_text(ENOSPC), "No space left on device");
}

TEST(FileSystem, RenamesRemovesFlushesAndTellsFreeSpace) {
    TempDir dir;
    write_file(dir.path() / "a", "from a");
    write_file(dir.path() / "b", "the old b");
    // Renaming onto an existing file replaces it; renaming the now-missing source then gives
    // ENOENT.
    platform::rename_file(dir.path() / "a", dir.path() / "b");
    EXPECT_EQ(read_file(dir.path() / "b"), "from a");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    EXPECT_EQ(error_code_of([&] { platform::rename_file(dir.path() / "a", dir.path() / "c"); }), ENOENT);

    // Removing reports whether something was there rather than throwing: true the first time,
    // false the second.
    EXPECT_TRUE(platform::remove_file(dir.path() / "b"));
    EXPECT_FALSE(platform::remove_file(dir.path() / "b"));
    fs::create_directories(dir.path() / "full" / "x");
    // A folder that still holds something fails with ENOTEMPTY, while the empty folder x is
    // removed.
    EXPECT_EQ(error_code_of([&] { platform::remove_file(dir.path() / "full"); }), ENOTEMPTY);
    EXPECT_TRUE(platform::remove_file(dir.path() / "full" / "x"));

    EXPECT_NO_THROW(platform::sync_folder(dir.path()));
    EXPECT_NO_THROW(platform::sync_file_system(dir.path()));
    // Both sync helpers report ENOENT for a missing path.
    for (const auto& call : {platform::sync_folder, platform::sync_file_system})
        EXPECT_EQ(error_code_of([&] { call(dir.path() / "gone"); }), ENOENT);

    EXPECT_GT(platform::space_available(dir.path()), 0u);
    EXPECT_EQ(error_code_of([&] { platform::space_available(dir.path() / "gone"); }), ENOENT);
}

TEST(Socket, IsClosedWhenAProgramStarts) {
    const platform::SocketHandle s = platform::open_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, platform::kNoSocket) << platform::error_text(errno);
    // With FD_CLOEXEC set, the socket does not pass into programs this process starts.
    EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    ::close(s);
}

}  // namespace
}  // namespace orvane
