#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "jobs/running_check.h"
#include "platform/system.h"
#include "platform/windows/text.h"
#include "support.h"

namespace orvane {
namespace {

using wintest::HelperCopy;
using wintest::same_path_text;
using wintest::TempFolder;

std::wstring own_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring current_folder() {
    std::wstring path(32768, L'\0');
    path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
    return path;
}

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return s;
}

TEST(ProcessList, HoldsFullProgramPaths) {
    const auto paths = platform::make_system_process_list()->paths_in_use();
    const std::wstring self = own_program();
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return same_path_text(p, self); }))
        << "this test program is not in the list";
    for (const auto& p : paths) EXPECT_TRUE(p.is_absolute()) << p;
}

// A game in games\demo-tools\bin: started there without arguments, it is seen
// inside its own folder in any letter case and with or without the
// extended-length marker, but not inside games\demo, whose name merely begins
// the same; once it has ended it is seen nowhere.
TEST(GameStart, RunsInItsFolderWithoutArgumentsAndIsSeenByTheRunningCheck) {
    TempFolder dir;
    const auto games = dir.path() / L"games";
    const auto tools = games / L"demo-tools";
    std::filesystem::create_directories(games / L"demo");
    HelperCopy game(tools / L"bin" / L"Game.exe");

    platform::make_system_starter()->start(game.program(), {}, game.program().parent_path());
    const auto record = game.record();
    ASSERT_TRUE(record) << "the game did not start";
    EXPECT_TRUE(same_path_text(record->working_folder, game.program().parent_path().native()))
        << std::filesystem::path(record->working_folder);
    ASSERT_EQ(record->crt_argv.size(), 1u) << std::filesystem::path(record->command_line);
    EXPECT_EQ(record->crt_argv[0], game.program().native());
    ASSERT_EQ(record->shell_argv.size(), 1u);
    EXPECT_EQ(record->shell_argv[0], game.program().native());

    auto processes = platform::make_system_process_list();
    struct Case {
        const char* name;
        std::wstring folder;
        bool want;
    };
    const Case cases[] = {
        {"its folder", tools.native(), true},
        {"its folder in capitals", upper(tools.native()), true},
        {"its folder with the extended-length marker", L"\\\\?\\" + tools.native(), true},
        {"its folder with a trailing separator", tools.native() + L"\\", true},
        {"the folder above", games.native(), true},
        {"a folder whose name is the start of its own", (games / L"demo").native(), false},
        {"its program taken as a folder", game.program().native(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_running_from(*processes, c.folder), c.want);
    }

    ASSERT_TRUE(game.stop()) << "the game did not end";
    EXPECT_FALSE(is_running_from(*processes, tools));
}

// The installer is started with exactly "/P", "/UPDATE" and "/R" from a path
// with blanks and characters a command shell would act on, and keeps the
// launcher's working folder.
TEST(InstallerStart, ArgumentsArriveExactly) {
    TempFolder dir;
    HelperCopy installer(dir.path() / std::filesystem::path(u8"Orvane Update (x86) & 'co' 100% ü;^") /
                         L"OrvaneDesktop_v2.0.1.exe");
    platform::make_system_starter()->start(installer.program(), {"/P", "/UPDATE", "/R"}, {});

    const auto record = installer.record();
    ASSERT_TRUE(record) << "the installer did not start";
    const std::vector<std::wstring> want{installer.program().native(), L"/P", L"/UPDATE", L"/R"};
    EXPECT_EQ(record->crt_argv, want) << std::filesystem::path(record->command_line);
    EXPECT_EQ(record->shell_argv, want) << std::filesystem::path(record->command_line);
    EXPECT_TRUE(same_path_text(record->working_folder, current_folder()));
}

// Arguments that need quoting come back unchanged through both ways programs
// split their command line (the C runtime's and the shell's).
TEST(ProcessStart, QuotedArgumentsSurviveBothSplittingRules) {
    TempFolder dir;
    HelperCopy program(dir.path() / L"with blank" / L"Tool.exe");
    const std::vector<std::string> args = {
        "",
        "two words",
        "tab\there",
        "line\nbreak",
        "say \"hi\"",
        "\"",
        "trailing backslash\\",
        "C:\\Program Files\\Dir\\",
        "\\\\server\\share",
        "back\\\\\"slashes then quote",
        "no\\quote\\needed",
        reinterpret_cast<const char*>(u8"ü € 🎮"),
        "%PATH% & ^ | < > ( )",
    };
    platform::make_system_starter()->start(program.program(), args, dir.path());

    const auto record = program.record();
    ASSERT_TRUE(record) << "the program did not start";
    std::vector<std::wstring> want{program.program().native()};
    for (const auto& a : args) want.push_back(platform::windows_impl::to_wide(a));
    // Each argument is compared on its own so that a failure names it.
    ASSERT_EQ(record->crt_argv.size(), want.size()) << std::filesystem::path(record->command_line);
    ASSERT_EQ(record->shell_argv.size(), want.size()) << std::filesystem::path(record->command_line);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i == 0 ? std::string("program") : args[i - 1]);
        EXPECT_EQ(record->crt_argv[i], want[i]);
        EXPECT_EQ(record->shell_argv[i], want[i]);
    }
}

TEST(ProcessStart, MissingProgramFailsWithTheSystemsText) {
    TempFolder dir;
    try {
        platform::make_system_starter()->start(dir.path() / L"missing.exe", {}, dir.path());
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_STRNE(e.what(), "");
        EXPECT_EQ(std::string(e.what()).find("Windows error"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace orvane
