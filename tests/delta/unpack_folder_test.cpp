// The full install's unpacker and manifest reader open the archive where the
// player's folders are, whatever those folders are called. On Windows the
// path reaches libzip as UTF-8 (the C++ library's narrow form of a path there),
// which libzip widens again: a name outside the system's code page must
// survive both steps.
#include <gtest/gtest.h>

#include "games/install_unpack.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "zip_kit.h"

namespace orvane {
namespace {

using delta_test::ZipItem;

TEST(UnpackFolders, AnArchiveInAFolderOfAnyNameIsUnpackedAndListed) {
    // Latin letters with accents, letters of no Western code page, and a space.
    for (const char* name : {"J\xC3\xB6rg", "\xE6\x97\xA5\xE6\x9C\xAC", "with space"}) {
        SCOPED_TRACE(name);
        testing::TempDir temp;
        const auto folder = temp.path() / std::filesystem::path(std::u8string(
                                              reinterpret_cast<const char8_t*>(name)));
        std::filesystem::create_directories(folder);
        const auto archive = folder / "build.zip";
        delta_test::write_libzip(archive, {{"bin/", "", false, std::nullopt},
                                           {"bin/game", "the program", true, std::nullopt},
                                           {"data.txt", "stored bytes", false, std::nullopt}});

        const auto target = folder / "files";
        std::set<std::string> links;
        EXPECT_EQ(unpack_archive(archive, target, &links), std::string("the program").size() + 12);
        EXPECT_EQ(read_file(target / "bin" / "game"), "the program");
        EXPECT_EQ(read_file(target / "data.txt"), "stored bytes");

        const Manifest manifest = build_manifest(archive, Build{"1", "/b.zip", std::nullopt, std::nullopt, "bin/game"});
        ASSERT_EQ(manifest.files.size(), 2u);
        EXPECT_EQ(manifest.files.at("bin/game").size, 11u);
        EXPECT_EQ(manifest.files.at("data.txt").crc32, delta_test::crc_of("stored bytes"));
    }
}

}  // namespace
}  // namespace orvane
