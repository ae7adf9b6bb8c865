#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/product_config.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "support.h"

namespace orvane {
namespace {

using wintest::same_path_text;

TEST(DataFolder, IsTheRoamingAppDataFolderJoinedWithTheIdentifier) {
    const AppConfig config = product_config();
    ASSERT_EQ(config.data_dir_error, "");
    EXPECT_EQ(config.data_dir.filename().native(), L"com.orvane.launcher");
    EXPECT_TRUE(config.data_dir.is_absolute()) << config.data_dir;

    const auto root = config.data_dir.parent_path();
    EXPECT_TRUE(std::filesystem::is_directory(root)) << root;
    // The known folder is what APPDATA names on a normal account.
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_TRUE(same_path_text(root.native(), appdata)) << root << " vs APPDATA";
}

TEST(TempFolder, IsTheUsersOwnLongFormWithoutTrailingSeparator) {
    const auto temp = platform::temp_root();
    EXPECT_TRUE(std::filesystem::is_directory(temp)) << temp;
    EXPECT_TRUE(temp.is_absolute()) << temp;
    EXPECT_NE(temp.native().back(), L'\\') << temp;
    EXPECT_EQ(temp.native().find(L'~'), std::wstring::npos) << "8.3 short name in " << temp;
    wchar_t reported[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, reported), 0u);
    EXPECT_TRUE(wintest::same_file(temp, reported)) << temp;
}

TEST(Opener, RefusesWhatIsNotAWebAddressOrAFolder) {
    wintest::TempFolder dir;
    const auto file = dir.path() / L"notes.txt";
    std::ofstream(file) << "not a folder";
    auto opener = platform::make_system_opener();

    // The shell would run a program or open a file when handed one.
    for (const char* url : {"C:\\Windows\\System32\\notepad.exe", "file:///C:/Windows/", "ms-settings:display",
                            "example.com", "javascript:alert(1)", ""}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(opener->open_url(url), std::runtime_error);
    }
    for (const auto& folder : {file, dir.path() / L"gone"}) {
        SCOPED_TRACE(folder.string());
        try {
            opener->open_folder(folder);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_STRNE(e.what(), "");  // the system's own sentence
        }
    }
}

// What the shell does with these cannot be seen from here (a browser tab, an
// Explorer window); this shows that the calls reach the shell and succeed.
TEST(Opener, HandsWebAddressesAndFoldersToTheShell) {
    wintest::TempFolder dir;
    auto opener = platform::make_system_opener();
    EXPECT_NO_THROW(opener->open_url("http://127.0.0.1:9/orvane-opener-test"));
    EXPECT_NO_THROW(opener->open_url("HTTPS://127.0.0.1:9/orvane-opener-test"));
    EXPECT_NO_THROW(opener->open_folder(dir.path()));
}

}  // namespace
}  // namespace orvane
