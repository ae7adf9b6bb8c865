/*
 * Windows tests for the platform file layer: atomic writes, renaming and removing, positioned and
 * gathered writes on a File, its open modes, file identity and the read-only attribute, error
 * codes with the system's sentence, free space and flushing of folders, and socket inheritance.
 * Each test works inside its own wintest::TempFolder. Two helpers support the checks: names_in
 * lists a folder's entries so a test can prove no temporary or stray file was left, and
 * file_error_of turns a thrown FileError into its code and text. winsock2.h comes before
 * windows.h, as Winsock requires.
 */
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileError;
using platform::OpenMode;

// Returns bare file names in directory_iterator's unspecified order, so callers compare only
// against empty or single-entry lists.
std::vector<std::wstring> names_in(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
    return names;
}

// The code and sentence of what `f` throws; code 0 when it throws nothing.
template <class F>
std::pair<int, std::string> file_error_of(F f) {
    // Only FileError is caught; any other exception escapes and fails the test, and a call that
    // returns normally gives {0, ""}.
    try {
        f();
    } catch (const FileError& e) {
        return {e.code(), e.what()};
    }
    return {0, ""};
}

TEST(AtomicWrite, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    wintest::TempFolder dir;
    const auto path = dir.path() / L"installed.json";
    // The old text is longer than "new", so the check at the end would show a leftover tail if the
    // replacement did not truncate.
    write_file_atomic(path, "old text, longer than the new");
    EXPECT_EQ(read_file(path), "old text, longer than the new");
    // Left behind by a launcher that died between writing and renaming.
    write_file(dir.path() / L"installed.json.tmp", "{\"half");
    // The stale .tmp is overwritten and renamed onto the target, which is why installed.json is
    // the only name left afterwards.
    write_file_atomic(path, "new");
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::wstring>{L"installed.json"});
}

TEST(AtomicWrite, AFailedWriteLeavesNothingAndSaysWhy) {
    wintest::TempFolder dir;
    // The parent folder "gone" does not exist, so creating the temporary file fails with
    // ERROR_PATH_NOT_FOUND, reported as an io_error carrying the system's sentence.
    const auto path = dir.path() / L"gone" / L"installed.json";
    try {
        write_file_atomic(path, "text");
        FAIL() << "wrote into a missing folder";
    } catch (const UserError& e) {
        EXPECT_EQ(e, io_error(platform::error_text(ERROR_PATH_NOT_FOUND)));
    }
    EXPECT_TRUE(names_in(dir.path()).empty());

    // A folder in the temporary file's place makes the write fail before any
    // rename: the old text stays.
    const auto kept = dir.path() / L"settings.json";
    write_file_atomic(kept, "kept");
    // Opening a folder as the temporary file fails with ERROR_ACCESS_DENIED.
    fs::create_directories(dir.path() / L"settings.json.tmp" / L"x");
    try {
        write_file_atomic(kept, "lost");
        FAIL() << "wrote through a folder";
    } catch (const UserError& e) {
        EXPECT_EQ(e, io_error(platform::error_text(ERROR_ACCESS_DENIED)));
    }
    EXPECT_EQ(read_file(kept), "kept");
}

TEST(Rename, ReplacesAnExistingFile) {
    wintest::TempFolder dir;
    write_file(dir.path() / L"a", "from a");
    write_file(dir.path() / L"b", "the old b");
    platform::rename_file(dir.path() / L"a", dir.path() / L"b");
    EXPECT_EQ(read_file(dir.path() / L"b"), "from a");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::wstring>{L"b"});
    // After the first rename "a" no longer exists, so renaming it again fails with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(file_error_of([&] { platform::rename_file(dir.path() / L"a", dir.path() / L"c"); }).first,
              ERROR_FILE_NOT_FOUND);

    // remove_file reports whether something was removed: true once, false on the second call
    // instead of throwing, and an empty folder also counts.
    EXPECT_TRUE(platform::remove_file(dir.path() / L"b"));
    EXPECT_FALSE(platform::remove_file(dir.path() / L"b"));
    fs::create_directory(dir.path() / L"empty");
    EXPECT_TRUE(platform::remove_file(dir.path() / L"empty"));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(File, WritesAndReadsAtPositionsBeyondFourGibibytes) {
    wintest::TempFolder dir;
    const auto path = dir.path() / L"build.zip";
    // Past 4 GiB the offset's high half counts; the file system keeps the gap sparse.
    const std::uint64_t high = (std::uint64_t{5} << 30) + 3;
    {
        File f(path, OpenMode::replace);
        f.write("0123456789");
        // This overwrites bytes 2 and 3 of "0123456789", giving the "01ab456789" read back below.
        f.write_at(2, "ab", 2);
        f.write_at(high, "end", 3);
        EXPECT_EQ(f.size(), high + 3);
        f.sync();
        f.close();
    }
    File f(path, OpenMode::read);
    char got[16] = {};
    ASSERT_EQ(f.read_at(0, got, 10), 10u);
    EXPECT_EQ(std::string(got, 10), "01ab456789");
    // Asking for 16 bytes from high - 2 yields only 5: two zero bytes of the gap, then "end",
    // where the file stops.
    ASSERT_EQ(f.read_at(high - 2, got, sizeof got), 5u);
    EXPECT_EQ(std::string(got, 5), std::string("\0\0end", 5));
    // Reads that start at or past the end return 0 rather than failing.
    EXPECT_EQ(f.read_at(high + 3, got, sizeof got), 0u);
    EXPECT_EQ(f.read_at(high + 100, got, sizeof got), 0u);
}

TEST(File, AppendsAndGathersInOrder) {
    wintest::TempFolder dir;
    const auto path = dir.path() / L"build.zip";
    write_file(path, "kept|");
    File f(path, OpenMode::append);
    const std::string a = "one", b = "two", c = "three";
    // The empty null piece contributes nothing; the count is 3 + 3 + 5 = 11.
    const platform::WritePiece pieces[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()},
                                           {c.data(), c.size()}};
    EXPECT_EQ(f.write_some(pieces), a.size() + b.size() + c.size());
    f.write("|last");
    f.close();
    EXPECT_EQ(read_file(path), "kept|onetwothree|last");
}

TEST(File, ReplacingEmptiesTheFileAndCreatingNewRefusesAnExistingOne) {
    wintest::TempFolder dir;
    const auto path = dir.path() / L"game.exe";
    write_file(path, "a much longer old text");
    // Replace mode truncates the longer old text whether or not no_follow is set.
    for (const bool no_follow : {false, true}) {
        SCOPED_TRACE(no_follow ? "no follow" : "follow");
        File f(path, OpenMode::replace, {.no_follow = no_follow});
        f.write("new");
        f.close();
        EXPECT_EQ(read_file(path), "new");
    }
    // create_new refuses an existing file with ERROR_FILE_EXISTS and leaves its text untouched.
    EXPECT_EQ(file_error_of([&] { File(path, OpenMode::create_new, {.no_follow = true}); }).first,
              ERROR_FILE_EXISTS);
    EXPECT_EQ(read_file(path), "new");
}

TEST(File, TellsWhichFileItIsAndSetsItsReadOnlyAttribute) {
    wintest::TempFolder dir;
    write_file(dir.path() / L"a", "a");
    write_file(dir.path() / L"b", "b");
    // a2 is a hard link to a, so both report the same id, while b, a separate file, reports a
    // different one.
    ASSERT_TRUE(CreateHardLinkW((dir.path() / L"a2").c_str(), (dir.path() / L"a").c_str(), nullptr));
    const auto a = File(dir.path() / L"a", OpenMode::read).info();
    EXPECT_TRUE(a.regular);
    EXPECT_EQ(a.size, 1u);
    EXPECT_EQ(File(dir.path() / L"a2", OpenMode::read).info().id, a.id);
    EXPECT_NE(File(dir.path() / L"b", OpenMode::read).info().id, a.id);

    const auto path = dir.path() / L"c";
    {
        File f(path, OpenMode::create_new);
        // A mode with no write bits (0444) sets FILE_ATTRIBUTE_READONLY; 0755 clears it again.
        f.set_mode(0444);
        EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        f.set_mode(0755);
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    }
}

TEST(FileError, AMissingFileHasTheSystemsSentence) {
    wintest::TempFolder dir;
    const auto [code, text] = file_error_of([&] { File(dir.path() / L"absent", OpenMode::read); });
    EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, platform::error_text(ERROR_FILE_NOT_FOUND));
    // The text must be the system's own sentence, not a bare number, with no trailing line break.
    EXPECT_NE(text, "Windows error 2");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_last_of("\r\n"), std::string::npos) << text;

    // Both a missing file and a missing folder on the way count as not found.
    for (const auto& path : {dir.path() / L"absent", dir.path() / L"gone" / L"absent"}) {
        SCOPED_TRACE(path.string());
        try {
            File(path, OpenMode::read);
            ADD_FAILURE() << "opened";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.not_found()) << e.code();
        }
        EXPECT_EQ(read_file_if_exists(path), std::nullopt);
    }
    try {
        // read_file turns the same failure into a UserError carrying the same sentence.
        read_file(dir.path() / L"absent");
        FAIL() << "read a missing file";
    } catch (const UserError& e) {
        EXPECT_EQ(e, io_error(text));
    }
}

TEST(Folder, HasFreeSpaceAndFlushes) {
    wintest::TempFolder dir;
    EXPECT_GT(platform::space_available(dir.path()), 0u);
    // For a folder that does not exist, both calls throw a FileError with a non-zero code.
    EXPECT_NE(file_error_of([&] { platform::space_available(dir.path() / L"gone"); }).first, 0);
    EXPECT_NO_THROW(platform::sync_folder(dir.path()));
    EXPECT_NE(file_error_of([&] { platform::sync_folder(dir.path() / L"gone"); }).first, 0);
    EXPECT_NO_THROW(platform::sync_file_system(dir.path()));
}

TEST(Socket, IsNotInheritedByStartedPrograms) {
    WSADATA wsa;
    // Socket calls need Winsock started first; version 2.2 is requested here and released at the
    // end.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const platform::SocketHandle s = platform::open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, platform::kNoSocket) << WSAGetLastError();
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags)) << GetLastError();
    // The socket handle must not have the inherit flag set, so programs started later get no copy
    // of it.
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    closesocket(s);
    WSACleanup();
}

}  // namespace
}  // namespace orvane
