/*
 * Writes the two archives of the "long-road" test game and compares file trees with what a build
 * should install. make_long_road fills maps of pack and note contents from fixed seeds, writes 1.0
 * through write_build, changes the maps in place and writes 1.1. For each build, write_build
 * records the archive path and size and the files an install must produce. files_in_archive reads
 * entries back through libzip, tree_of reads a folder from disk, and difference reports how two
 * such trees disagree.
 */
#include "faults/builds.h"

#include <zip.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "devservice/games_catalogue.h"
#include "platform/files.h"

namespace orvane::faults {

namespace fs = std::filesystem;

namespace {

// Every entry name starts with this prefix; write_build strips its length to get install-relative
// names, so it must end in '/'.
constexpr const char* kTop = "Long Road/";

// A fixed seed gives the same bytes on every run, so archives are reproducible; random bytes do
// not compress.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::string text(const std::string& head, int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i) out += head + ", line " + std::to_string(i) + " of the road\n";
    return out;
}

std::string numbered(const char* pattern, int i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

Build write_build(const fs::path& folder, const std::string& version,
                  const std::vector<devservice::ZipEntry>& entries) {
    Build b;
    b.version = version;
    b.archive = folder / ("long-road-" + version + ".zip");
    devservice::write_zip(b.archive, entries);
    b.archive_size = fs::file_size(b.archive);
    for (const auto& e : entries) {
        // Folder entries end in '/' and install no file of their own, so they stay out of the
        // expected tree.
        if (e.name.ends_with('/')) continue;
        b.files[e.name.substr(std::string(kTop).size())] = e.data;
    }
    return b;
}

}  // namespace

LongRoad make_long_road(const fs::path& folder, const std::string& program) {
    const std::string top = kTop;
    // 480 incompressible packs of 1 to 12 KiB, stored, and 160 deflated notes.
    std::map<std::string, std::string> packs, notes;
    for (int i = 0; i < 480; ++i)
        packs[numbered("data/pack-%03d.bin", i)] = noise((1 + (i * 7919) % 12) * 1024, 1000 + i);
    for (int i = 0; i < 160; ++i) notes[numbered("text/note-%03d.txt", i)] = text("note " + std::to_string(i), 20 + i);

    // The third field is false for packs and true for notes, matching stored and deflated; 040755
    // marks a folder, 0100755 an executable file.
    auto entries = [&](const std::map<std::string, std::string>& p, const std::map<std::string, std::string>& n) {
        std::vector<devservice::ZipEntry> out = {
            {top, "", false, 040755},
            {top + "bin/", "", false, 040755},
            {top + LongRoad::executable, program, true, 0100755},
        };
        for (const auto& [name, data] : p) out.push_back({top + name, data, false, 0100644});
        for (const auto& [name, data] : n) out.push_back({top + name, data, true, 0100644});
        return out;
    };

    LongRoad game;
    game.a = write_build(folder, "1.0", entries(packs, notes));

    // 1.1: every fourth pack rewritten in place (same size), every tenth from
    // the fifth resized, every eighth note rewritten, five packs and a note
    // dropped, six packs added in a new folder.
    for (int i = 0; i < 480; i += 4) {
        auto& pack = packs[numbered("data/pack-%03d.bin", i)];
        // Same size, new seed: the content changes while the length stays.
        pack = noise(pack.size(), 5000 + i);
    }
    // These indices are odd, so they never overlap the multiples of four above; i=5 becomes (2+5)
    // KiB, 7 KiB.
    for (int i = 5; i < 480; i += 10) packs[numbered("data/pack-%03d.bin", i)] = noise((2 + i % 13) * 1024, 6000 + i);
    for (int i = 0; i < 160; i += 8)
        notes[numbered("text/note-%03d.txt", i)] = text("new note " + std::to_string(i), 30 + i);
    for (int i = 450; i < 455; ++i) packs.erase(numbered("data/pack-%03d.bin", i));
    notes.erase("text/note-159.txt");
    for (int i = 0; i < 6; ++i) packs[numbered("data/extra/new-%02d.bin", i)] = noise(20 * 1024, 7000 + i);
    game.b = write_build(folder, "1.1", entries(packs, notes));
    return game;
}

Tree files_in_archive(const fs::path& archive, const std::string& prefix) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("cannot open " + archive.string());
    Tree out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const std::string name = zip_get_name(za, i, 0);
        if (name.ends_with('/') || !name.starts_with(prefix)) continue;
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        // A short read counts as failure: the entry must yield exactly the size its stat reports.
        const bool whole = f && zip_fread(f, data.data(), data.size()) == static_cast<zip_int64_t>(data.size());
        if (f) zip_fclose(f);
        if (!whole) {
            // zip_discard closes the read-only archive without writing anything back.
            zip_discard(za);
            throw std::runtime_error("cannot read " + name + " in " + archive.string());
        }
        out[name.substr(prefix.size())] = std::move(data);
    }
    zip_discard(za);
    return out;
}

Tree tree_of(const fs::path& folder) {
    Tree out;
    std::error_code ec;
    // A missing folder gives an empty tree instead of an exception, so an absent install compares
    // as having no files.
    if (!fs::exists(fs::symlink_status(folder, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        const std::string name = fs::relative(it->path(), folder).generic_string();
        // Folders are skipped, so an empty folder never shows up; links are not followed, only
        // marked.
        if (fs::is_directory(status)) continue;
        out[name] = fs::is_regular_file(status) ? read_file(it->path()) : std::string("<not a regular file>");
    }
    return out;
}

std::string difference(const Tree& want, const Tree& got) {
    std::string out;
    int shown = 0;
    auto note = [&](const std::string& line) {
        // Every difference is counted, but only the first eight are written out.
        if (++shown <= 8) out += line + "\n";
    };
    for (const auto& [path, data] : want) {
        auto it = got.find(path);
        if (it == got.end())
            note("missing " + path);
        else if (it->second != data)
            note("differs " + path + " (" + std::to_string(it->second.size()) + " bytes, want " +
                 std::to_string(data.size()) + ")");
    }
    for (const auto& [path, data] : got)
        if (!want.count(path)) note("extra " + path);
    // With 11 differences, for example, eight lines are followed by "... 3 more".
    if (shown > 8) out += "... " + std::to_string(shown - 8) + " more\n";
    return out;
}

}  // namespace orvane::faults
