#pragma once
// What the install tests share: the build as libzip reads it on its own, the
// folder as it ended up, and a fixture signed in to the dev service in-process
// with helpers to serve hand-made archives and to check an exact install.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "delta/manifest.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "games/helpers.h"
#include "games/signed_in_service.h"
#include "library/store.h"
#include "platform/files.h"

namespace orvane::games_test {

namespace fs = std::filesystem;
using devservice::ZipEntry;
inline std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The files of an archive as this test reads them with libzip on its own:
// every file entry outside __MACOSX/, with `prefix` removed.
inline std::map<std::string, std::string> files_in_archive(const fs::path& archive, const std::string& prefix) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("cannot open " + archive.string());
    std::map<std::string, std::string> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        std::string name = zip_get_name(za, i, 0);
        if (name.ends_with('/') || name.starts_with("__MACOSX/")) continue;
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        zip_fread(f, data.data(), data.size());
        zip_fclose(f);
        out[name.substr(name.starts_with(prefix) ? prefix.size() : 0)] = data;
    }
    zip_discard(za);
    return out;
}

// The bytes of every file entry, __MACOSX/ included: what unpacking writes.
inline std::uint64_t unpacked_bytes(const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("cannot open " + archive.string());
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        if (!std::string(st.name).ends_with('/')) total += st.size;
    }
    zip_discard(za);
    return total;
}

inline ino_t inode(const fs::path& p) {
    struct stat st{};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

inline std::map<std::string, std::string> files_in_folder(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).generic_string()] = read_file(e.path());
    return out;
}

// What an archive whose entries fail their own checks gives.
inline std::string damaged(const std::string& why) {
    return "bad_build: This build is damaged on Orvane and can't be installed (" + why +
           "). Please contact Orvane support.";
}

inline bool is_executable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

struct InstallTest : SignedInService {
    void SetUp() override {
        SignedInService::SetUp();
        refresh();
    }
    void refresh() { ASSERT_EQ(error_of(call(core(), "games_list")), "ok"); }

    fs::path games_dir() { return t->data_dir() / "games"; }
    fs::path install(const std::string& slug) { return games_dir() / slug; }
    fs::path partial(const std::string& slug) { return games_dir() / ("." + slug + ".download"); }
    fs::path staging(const std::string& slug) { return games_dir() / ("." + slug + ".patch"); }
    devservice::ArchiveInfo archive(const std::string& slug, const std::string& version) {
        return games().archive(slug, version).value();
    }
    std::vector<Json> progress(const std::string& slug) {
        std::vector<Json> out;
        for (const auto& e : t->events->events())
            if (e.name == "game-progress" && e.payload["slug"] == slug) out.push_back(e.payload);
        return out;
    }
    bool saw_phase(const std::string& slug, const std::string& phase) {
        for (const auto& e : progress(slug))
            if (e["phase"] == phase) return true;
        return false;
    }
    bool downloading(const std::string& slug) {
        for (const auto& e : progress(slug))
            if (e["phase"] == "downloading" && e["downloaded"].get<std::uint64_t>() > 0) return true;
        return false;
    }
    // Serves a hand-made archive as the offered build of `slug`.
    void serve(const std::string& slug, const std::vector<ZipEntry>& entries, const std::string& executable) {
        const fs::path file = t->temp.path() / (slug + ".zip");
        devservice::write_zip(file, entries);
        games().add_archive(slug, "1.0", file, executable);
        refresh();
    }

    // The build on disk is exactly the archive's files, the program runs, and
    // the registry and manifest describe it.
    void expect_installed(const std::string& slug, const std::string& version, const std::string& prefix) {
        const auto a = archive(slug, version);
        const auto expected = files_in_archive(a.file, prefix);
        EXPECT_TRUE(files_in_folder(install(slug)) == expected) << "the install folder differs from the build";
        EXPECT_TRUE(is_executable(install(slug) / a.executable));
        const auto entry = read_registry(core().config).at(slug);
        EXPECT_EQ(entry.version, version);
        EXPECT_EQ(entry.executable, a.executable);
        Manifest m{version, {}};
        for (const auto& [path, bytes] : expected) m.files[path] = FileSum{bytes.size(), crc_of(bytes)};
        EXPECT_EQ(load_manifest(core().config, slug), m);
        EXPECT_FALSE(fs::exists(partial(slug)));
        EXPECT_FALSE(fs::exists(staging(slug)));
        EXPECT_EQ(find_job(core().library, slug), nullptr);
    }
};

}  // namespace orvane::games_test
