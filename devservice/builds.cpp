// The builds of the generated games: real ZIP archives made with libzip, the
// same bytes on every start (fixed contents, fixed timestamps), with a small
// program that runs on this machine as each game's executable.
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "devservice/games_catalogue.h"

#ifndef ORVANE_SAMPLE_GAME
// An empty path means this build made no sample game, so sample_program skips that candidate and
// falls through to the shell script.
#define ORVANE_SAMPLE_GAME ""
#endif

namespace orvane::devservice {

namespace fs = std::filesystem;

namespace {

// 2024-01-01T12:00:00Z: every entry carries it, so archives do not change
// from one start to the next.
constexpr time_t kEntryTime = 1704110400;

// Reads in binary mode so the executable's bytes reach the archive unchanged; an unreadable file
// throws instead of yielding an empty program.
std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample game next to the running program (an installed dev service),
// else the one this build made; a shell script when neither is there.
std::string sample_program() {
    std::error_code ec;
    // If /proc/self/exe cannot be read, ec is set and the lookup beside the program is skipped
    // rather than throwing.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "orvane-sample-game";
        if (fs::is_regular_file(beside, ec)) return read_whole(beside);
    }
    fs::path built = ORVANE_SAMPLE_GAME;
    // The error-code overload of is_regular_file does not throw, so a missing built path also
    // falls through to the script.
    if (!built.empty() && fs::is_regular_file(built, ec)) return read_whole(built);
    // The script uses exec so the shell itself becomes the sleep, which lasts for its first
    // argument or 5 seconds by default.
    return "#!/bin/sh\n# stays alive a few seconds, as a game would\nexec sleep \"${1:-5}\"\n";
}

// Incompressible filler that is the same on every start.
std::string noise(std::size_t n, std::uint32_t seed) {
    // mt19937's output for a given seed is fixed by the standard, so the same seed yields the same
    // bytes on every start and platform.
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    // Each 32-bit draw fills four bytes, low byte first; the inner bound trims the final draw,
    // e.g. n = 6 takes two draws and drops the top two bytes of the second.
    for (std::size_t i = 0; i < n; i += 4) {
        std::uint32_t v = gen();
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

std::string lines(const std::string& head, int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += head + " line " + std::to_string(i) + "\n";
    return out;
}

struct ZipCloser {
    // zip_discard writes nothing, so an archive abandoned by a throw never reaches the target
    // path.
    void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    // Building into path.tmp and renaming at the end means path only ever holds a complete
    // archive; a stale .tmp from an earlier failed run is removed first, with errors ignored.
    fs::path tmp = path;
    tmp += ".tmp";
    std::error_code ec;
    fs::remove(tmp, ec);
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!za) throw std::runtime_error("libzip cannot create " + tmp.string());
    // Throws with libzip's last error for this archive, after which the unique_ptr discards it.
    auto fail = [&](const std::string& what) {
        throw std::runtime_error("libzip: " + what + ": " + zip_strerror(za.get()));
    };
    for (const auto& e : entries) {
        zip_int64_t idx;
        // A trailing slash marks a directory entry; its data and deflate fields are not used.
        if (!e.name.empty() && e.name.back() == '/') {
            idx = zip_dir_add(za.get(), e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With freep 0 the source points into e.data without copying, and libzip reads it
            // during zip_close, so entries must stay alive until then.
            zip_source_t* src = zip_source_buffer(za.get(), e.data.data(), e.data.size(), 0);
            if (!src) fail(e.name);
            idx = zip_file_add(za.get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // When zip_file_add fails the caller still owns the source and must free it; on
            // success the archive owns it.
            if (idx < 0) {
                zip_source_free(src);
                fail(e.name);
            }
            // Stored entries such as the incompressible world.dat keep their bytes as they are;
            // deflated ones shrink the repetitive text.
            if (zip_set_file_compression(za.get(), idx, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
                fail(e.name);
        }
        // Catches a failed zip_dir_add; for files a negative idx has already thrown above.
        if (idx < 0) fail(e.name);
        // Mode 0: made on Windows, with no Unix mode at all.
        const bool unix = e.mode != 0;
        // The Unix mode goes in the high 16 bits of the external attributes, type bits included,
        // e.g. 0100755 becomes 0100755 << 16, so extractors can tell directories and executables
        // apart.
        if (zip_file_set_external_attributes(za.get(), idx, 0, unix ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                             unix ? e.mode << 16 : 0) != 0)
            fail(e.name);
        // Without a fixed mtime each entry would record the current time, and the archive's size
        // and hash would differ between starts.
        if (zip_file_set_mtime(za.get(), idx, kEntryTime, 0) != 0) fail(e.name);
    }
    // zip_close frees the archive only when it succeeds.
    if (zip_close(za.get()) != 0) fail("closing " + tmp.string());
    // release keeps ZipCloser from touching the handle that zip_close has already freed.
    za.release();
    // fs::rename throws on failure, leaving the .tmp behind.
    fs::rename(tmp, path);
}

// Streams the file through SHA-256 in 1 MiB chunks and returns 32 bytes as 64 lowercase hex
// digits.
std::string sha256_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    // The final short read sets eof, but gcount still reports its bytes, so they are hashed before
    // the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
    // Each byte becomes two digits, high nibble first, e.g. 0xa3 gives "a3".
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Game order follows the push_backs: two playable games with builds 1.0 and 1.1 written into
// folder_, then one with no builds.
void Catalogue::generate() {
    const std::string program = sample_program();
    // 1.1 overwrites 64 KiB starting at 300 KiB, so the two world files differ only in bytes
    // 307200 to 372735 of 786432.
    const std::string world = noise(768 * 1024, 7);
    std::string world2 = world;  // 1.1 rewrites the middle of the world
    std::string patch = noise(64 * 1024, 11);
    world2.replace(300 * 1024, patch.size(), patch);

    // Writes the zip first, then takes its size and hash from disk, so the catalogue describes
    // exactly the served bytes; a repeated version replaces the earlier entry in g.builds.
    auto archive = [&](Game& g, const std::string& version, const std::string& executable,
                       const std::vector<ZipEntry>& entries) {
        ArchiveInfo a;
        a.slug = g.slug;
        a.version = version;
        a.path = "/downloads/" + g.slug + "/" + version + ".zip";
        a.file = folder_ / (g.slug + "-" + version + ".zip");
        a.executable = executable;
        write_zip(a.file, entries);
        a.size = fs::file_size(a.file);
        a.sha256 = sha256_of_file(a.file);
        g.builds[version] = a;
    };

    {
        Game g;
        g.slug = "ember-trail";
        g.name = "Ember Trail";
        g.tagline = "Follow the last spark home.";
        g.description = "A quiet walk across a burnt-out valley, one ember at a time.";
        g.age_rating = "all";
        g.hue = "18";
        g.relative_url = false;
        const std::string top = "Ember Trail/";
        const std::string mac = "__MACOSX/Ember Trail/";
        // Both versions share this layout and differ only in world bytes and readme; 040755 marks
        // directories, 0100755 executables and 0100644 plain files.
        auto common = [&](const std::string& world_bytes, const std::string& readme) {
            return std::vector<ZipEntry>{
                {top, "", false, 040755},
                {top + "bin/", "", false, 040755},
                {top + "bin/ember-trail", program, true, 0100755},
                {top + "data/", "", false, 040755},
                {top + "data/world.dat", world_bytes, false, 0100644},
                {top + "data/readme.txt", readme, true, 0100644},
                {"__MACOSX/", "", false, 040755},
                {mac, "", false, 040755},
                {mac + "._readme.txt", std::string("\0\5\26\7", 4) + "Mac OS X        resource fork", false, 0100644},
            };
        };
        auto v10 = common(world, lines("Ember Trail 1.0 readme", 200));
        // old-notes.txt exists only in 1.0 and level2.txt only in 1.1, so moving between versions
        // both removes and adds files.
        v10.push_back({top + "data/old-notes.txt", lines("notes dropped in 1.1", 40), true, 0100644});
        v10.push_back({top + "data/level1.txt", lines("level one", 120), false, 0100644});
        archive(g, "1.0", "bin/ember-trail", v10);
        auto v11 = common(world2, lines("Ember Trail 1.1 readme", 210));
        v11.push_back({top + "data/level1.txt", lines("level one", 120), false, 0100644});
        v11.push_back({top + "data/levels/", "", false, 040755});
        v11.push_back({top + "data/levels/level2.txt", lines("level two, new in 1.1", 150), true, 0100644});
        archive(g, "1.1", "bin/ember-trail", v11);
        g.offered = "1.0";
        games_.push_back(std::move(g));
    }
    {
        Game g;
        g.slug = "tiny-orbit";
        g.name = "Tiny Orbit";
        g.tagline = "A moon the size of a marble.";
        g.description = "Keep a very small moon on a very small orbit.";
        g.age_rating = "7";
        g.hue = "210";
        g.with_size = false;
        // These entries sit at the archive root with no top folder, and the executable is stored
        // rather than deflated.
        archive(g, "1.0", "tiny-orbit",
                {{"tiny-orbit", program, false, 0100755},
                 {"assets/", "", false, 040755},
                 {"assets/stars.txt", lines("star", 300), true, 0100644},
                 {"assets/palette.txt", lines("colour", 30), false, 0100644}});
        archive(g, "1.1", "tiny-orbit",
                {{"tiny-orbit", program, false, 0100755},
                 {"assets/", "", false, 040755},
                 {"assets/stars.txt", lines("bright star", 320), true, 0100644},
                 {"assets/comets.txt", lines("comet", 50), true, 0100644}});
        g.offered = "1.0";
        games_.push_back(std::move(g));
    }
    {
        Game g;
        g.slug = "quiet-harbor";
        g.name = "Quiet Harbor";
        g.tagline = "Coming soon.";
        g.description = "Boats, fog and a lighthouse keeper who never sleeps.";
        g.age_rating = "12";
        g.hue = "160";
        // No archive call is made here, so this game has no builds.
        games_.push_back(std::move(g));
    }
}

}  // namespace orvane::devservice
