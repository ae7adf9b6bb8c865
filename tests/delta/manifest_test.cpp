/*
 * Tests save_manifest and load_manifest, which keep one JSON record per game slug in the data
 * folder's manifests directory. Saving writes a compact object with keys in byte order and each
 * file as a [size, CRC] pair, replacing any earlier file, and reports failures as io UserErrors.
 * Loading accepts the object form and a two-element array form, and gives nothing instead of an
 * error for a missing, unreadable or malformed file.
 */
#include "delta/manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/user_error.h"
#include "platform/files.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::TestCore;

// The path where the manifest for a slug is expected: the data folder, then manifests, then the
// slug with ".json".
std::filesystem::path manifest_file(const TestCore& t, const std::string& slug) {
    return t.data_dir() / "manifests" / (slug + ".json");
}

TEST(Manifest, SavedCompactWithKeysInByteOrderAndReadBack) {
    TestCore t;
    Manifest m;
    m.version = "2.0";
    // Byte order: 'B' (0x42) < 'a' (0x61) < 'é' (0xC3 0xA9); locale order would differ.
    m.files["\xC3\xA9t\xC3\xA9.txt"] = {0, 0};
    // The largest 64-bit size and the largest 32-bit CRC must be written and read back as exact
    // integers.
    m.files["a/b.bin"] = {18446744073709551615ull, 4294967295u};
    m.files["B"] = {1, 2};
    // The manifests folder does not exist yet, so saving must create it.
    ASSERT_FALSE(std::filesystem::exists(t.data_dir() / "manifests"));
    save_manifest(t.core->config, "my-game", m);
    EXPECT_EQ(read_file(manifest_file(t, "my-game")),
              "{\"version\":\"2.0\",\"files\":{\"B\":[1,2],\"a/b.bin\":[18446744073709551615,4294967295],"
              "\"\xC3\xA9t\xC3\xA9.txt\":[0,0]}}");
    // Loading must give back an equal manifest, keys and values alike.
    EXPECT_EQ(load_manifest(t.core->config, "my-game"), m);

    // A later save replaces the file whole.
    save_manifest(t.core->config, "my-game", Manifest{"3", {}});
    EXPECT_EQ(read_file(manifest_file(t, "my-game")), "{\"version\":\"3\",\"files\":{}}");
}

TEST(Manifest, SaveFailureIsAnIoError) {
    TestCore t;
    std::filesystem::create_directories(t.data_dir());
    // A plain file named manifests blocks creating the folder, which forces the save to fail.
    write_file(t.data_dir() / "manifests", "a file where the folder belongs");
    try {
        save_manifest(t.core->config, "my-game", Manifest{"1", {}});
        FAIL() << "saved into a file";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::io);
        // Only the fixed prefix of the message is compared; the text after it is not checked.
        EXPECT_TRUE(e.message().starts_with("A file operation failed: ")) << e.message();
    }
}

TEST(Manifest, LoadAcceptsBothFormsAndNothingDamaged) {
    const Manifest one{"1.0", {{"a", {5, 7}}}};
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::optional<Manifest> expected;
    };
    // Anything short of an exact, complete record is rejected. Duplicate keys, trailing text, a
    // byte-order mark and values outside the unsigned ranges all load as nothing rather than as a
    // partial manifest.
    const Case cases[] = {
        {"object", R"({"version":"1.0","files":{"a":[5,7]}})", one},
        {"keys in any order, unknown keys, whitespace",
         " {\"files\" : {\"a\":[5, 7]}, \"extra\": [1], \"version\":\"1.0\"}\n\t", one},
        {"array form", R"(["1.0",{"a":[5,7]}])", one},
        {"no file", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"missing files", R"({"version":"1.0"})", std::nullopt},
        {"null version", R"({"version":null,"files":{}})", std::nullopt},
        {"repeated key", R"({"version":"1.0","version":"1.1","files":{}})", std::nullopt},
        {"repeated path", R"({"version":"1.0","files":{"a":[1,2],"a":[1,2]}})", std::nullopt},
        {"trailing text", R"({"version":"1.0","files":{}} x)", std::nullopt},
        {"two objects", R"({"version":"1.0","files":{}}{})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1.0\",\"files\":{}}", std::nullopt},
        {"truncated", R"({"version":"1.0","files":{"a":[5,)", std::nullopt},
        {"one-element value", R"({"version":"1.0","files":{"a":[5]}})", std::nullopt},
        {"three-element value", R"({"version":"1.0","files":{"a":[5,7,9]}})", std::nullopt},
        {"negative size", R"({"version":"1.0","files":{"a":[-1,7]}})", std::nullopt},
        {"fractional size", R"({"version":"1.0","files":{"a":[1.5,7]}})", std::nullopt},
        {"size past 2^64", R"({"version":"1.0","files":{"a":[18446744073709551616,7]}})", std::nullopt},
        {"CRC past 2^32", R"({"version":"1.0","files":{"a":[5,4294967296]}})", std::nullopt},
        {"size as text", R"({"version":"1.0","files":{"a":["5",7]}})", std::nullopt},
        {"value as object", R"({"version":"1.0","files":{"a":{"size":5,"crc32":7}}})", std::nullopt},
        {"files as array", R"({"version":"1.0","files":[]})", std::nullopt},
        {"array form too long", R"(["1.0",{},1])", std::nullopt},
        {"array form too short", R"(["1.0"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        // Without text no manifest file is written, which gives the missing-file case.
        if (c.text) {
            std::filesystem::create_directories(t.data_dir() / "manifests");
            write_file(manifest_file(t, "g"), *c.text);
        }
        EXPECT_EQ(load_manifest(t.core->config, "g"), c.expected);
    }
}

TEST(Manifest, LoadGivesNothingWhenThereIsNoPlaceToLook) {
    TestCore t;
    // A slug with "../" would lead out of the manifests folder, so nothing is read.
    EXPECT_EQ(load_manifest(t.core->config, "../escape"), std::nullopt);
    AppConfig no_data = t.core->config;
    // No data folder is known, only an error text in its place.
    no_data.data_dir.clear();
    no_data.data_dir_error = "no home folder";
    EXPECT_EQ(load_manifest(no_data, "g"), std::nullopt);
    // A folder where the file should be cannot be read either.
    std::filesystem::create_directories(manifest_file(t, "g"));
    EXPECT_EQ(load_manifest(t.core->config, "g"), std::nullopt);
}

}  // namespace
}  // namespace orvane
