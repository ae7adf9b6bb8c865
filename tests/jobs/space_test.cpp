// How sizes read in the space check's message, and the check against the
// real disk of the test's own folder.
#include <gtest/gtest.h>

#include "jobs/space.h"
#include "support/fakes.h"

namespace orvane {
namespace {

TEST(DiskSpace, SizesReadTheWayTheInterfaceWritesThem) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1572864, "1.5 MB"},
        {13314398617ull, "12.4 GB"},
        {std::uint64_t{1} << 50, "1024.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(disk_size_text(bytes), text) << bytes;
    EXPECT_EQ(no_space_error(13314398617ull, 3328599654ull).message(),
              "Not enough disk space: 12.4 GB needed, 3.1 GB free.");
}

TEST(DiskSpace, TheCheckReadsTheDiskOfTheNearestExistingFolder) {
    testing::TempDir dir;
    const auto free = free_space(dir.path() / "games" / "not" / "there");
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_NO_THROW(require_space(dir.path() / "games", 0, 0));
    try {
        // More than any disk: the margin alone, then bytes and margin that
        // would wrap around if added carelessly.
        require_space(dir.path() / "games", UINT64_MAX, UINT64_MAX);
        ADD_FAILURE() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::no_space);
        // The free figure is the disk's, which other programs change meanwhile.
        EXPECT_TRUE(e.message().starts_with("Not enough disk space: 16777216.0 TB needed, ")) << e.message();
        EXPECT_TRUE(e.message().ends_with(" free.")) << e.message();
    }
}

}  // namespace
}  // namespace orvane
