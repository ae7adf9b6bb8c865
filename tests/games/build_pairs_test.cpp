// Random pairs of builds through the dev service: build A is installed, then
// updated to build B file by file, and each time the game folder holds exactly
// the build (contents, execute bits, links), and verify finds nothing to
// repair. The pairs mix files, folders, links leading in and out, modes,
// archives made on Windows, renames, type changes, dropped folders, root
// folders and backslash names.
//
// ORVANE_BUILD_PAIRS sets how many pairs (default 100), ORVANE_BUILD_PAIRS_SEED
// the first seed (default 1); a failure names the seed that repeats it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "devservice/games_catalogue.h"
#include "games/helpers.h"
#include "games/signed_in_service.h"
#include "platform/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using devservice::ZipEntry;
using games_test::call;
using games_test::error_of;
using games_test::slug_arg;

constexpr const char* kSlug = "pairs";

enum class Kind { file, link_in, link_out };

struct Leaf {
    Kind kind = Kind::file;
    std::string data;            // a file's bytes, a link's target
    std::uint32_t mode = 0100644;  // a file's; 0: made on Windows
};

// A build as the game folder should hold it.
struct Tree {
    std::string program;  // the executable's path
    std::map<std::string, Leaf> leaves;
    std::set<std::string> folders;  // folder entries of their own, maybe empty

    bool has_folder(const std::string& path) const {
        const std::string inside = path + "/";
        if (folders.count(path)) return true;
        for (const auto& [p, leaf] : leaves)
            if (p.starts_with(inside)) return true;
        for (const auto& f : folders)
            if (f.starts_with(inside)) return true;
        return false;
    }
    // Whether `path` can be a file: nothing stands there and nothing above it is a file.
    bool free_for_leaf(const std::string& path) const {
        if (leaves.count(path) || has_folder(path)) return false;
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (leaves.count(path.substr(0, slash))) return false;
        return true;
    }
    bool free_for_folder(const std::string& path) const {
        if (leaves.count(path)) return false;
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (leaves.count(path.substr(0, slash))) return false;
        return true;
    }
};

std::size_t depth(const std::string& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Tree first_build() {
        Tree t;
        t.program = chance(0.5) ? "game" : "bin/game";
        t.leaves[t.program] = Leaf{Kind::file, "#!/bin/sh\n" + bytes(40), chance(0.3) ? 0u : 0100755u};
        for (int n = pick(3, 12); n > 0; --n) add_leaf(t);
        for (int n = pick(0, 2); n > 0; --n) add_folder(t);
        return t;
    }

    Tree next_build(const Tree& a) {
        Tree b = a;
        for (int n = pick(1, 6); n > 0; --n) {
            switch (pick(0, 9)) {
                case 0:  // new contents
                    if (auto p = some_leaf(b, Kind::file)) b.leaves[*p].data = bytes(pick(0, 3) == 0 ? 70000 : 300);
                    break;
                case 1:  // only the execute bit
                    if (auto p = some_leaf(b, Kind::file)) {
                        auto& mode = b.leaves[*p].mode;
                        mode = mode == 0100755 ? 0100644 : 0100755;
                    }
                    break;
                case 2:  // dropped
                    if (auto p = some_leaf(b)) b.leaves.erase(*p);
                    break;
                case 3: add_leaf(b); break;
                case 4:  // renamed in case only
                    if (auto p = some_leaf(b)) {
                        std::string renamed = *p;
                        // The last or the one before it; a one-letter name has only the one.
                        const std::size_t back = static_cast<std::size_t>(pick(0, 1));
                        const std::size_t at = renamed.size() - 1 - std::min(back, renamed.size() - 1);
                        renamed[at] = static_cast<char>(std::isupper(static_cast<unsigned char>(renamed[at]))
                                                            ? std::tolower(static_cast<unsigned char>(renamed[at]))
                                                            : std::toupper(static_cast<unsigned char>(renamed[at])));
                        Leaf leaf = b.leaves[*p];
                        b.leaves.erase(*p);
                        if (b.free_for_leaf(renamed)) b.leaves[renamed] = leaf;
                    }
                    break;
                case 5:  // a file becomes a folder
                    if (auto p = some_leaf(b)) {
                        b.leaves.erase(*p);
                        const std::string inner = *p + "/" + name();
                        if (b.free_for_leaf(inner)) b.leaves[inner] = file_leaf();
                    }
                    break;
                case 6:  // a folder becomes a file
                    if (auto folder = some_folder(b)) {
                        std::erase_if(b.leaves, [&](const auto& kv) { return kv.first.starts_with(*folder + "/"); });
                        std::erase_if(b.folders,
                                      [&](const auto& f) { return f == *folder || f.starts_with(*folder + "/"); });
                        b.leaves[*folder] = file_leaf();
                    }
                    break;
                case 7:  // a link becomes a file, or a file a link
                    if (auto p = some_leaf(b)) {
                        Leaf& leaf = b.leaves[*p];
                        leaf = leaf.kind == Kind::file ? link_leaf(*p) : file_leaf();
                    }
                    break;
                case 8:
                    if (!b.folders.empty() && chance(0.5))
                        b.folders.erase(std::next(b.folders.begin(), pick(0, static_cast<int>(b.folders.size()) - 1)));
                    else
                        add_folder(b);
                    break;
                case 9: b.leaves[b.program].data = "#!/bin/sh\n" + bytes(40); break;
            }
        }
        return b;
    }

    // The archive of a build: its own choice of root folder, separators,
    // compression and entry order.
    std::vector<ZipEntry> archive(const Tree& t) {
        const std::string root = chance(0.3) ? "Top/" : "";
        std::vector<ZipEntry> out;
        if (!root.empty() && chance(0.5)) out.push_back({root, ""});
        auto named = [&](const std::string& path) {
            std::string n = root + path;
            for (char& c : n)
                if (c == '/' && chance(0.2)) c = '\\';
            return n;
        };
        for (const auto& [path, leaf] : t.leaves) {
            const bool deflate = chance(0.5);
            if (leaf.kind == Kind::file)
                out.push_back({named(path), leaf.data, deflate, leaf.mode});
            else
                out.push_back({named(path), leaf.data, deflate, 0120777});
        }
        for (const auto& f : t.folders) {
            std::string n = named(f);
            out.push_back({n + (chance(0.3) ? "\\" : "/"), ""});
        }
        std::shuffle(out.begin(), out.end(), rng_);
        return out;
    }

    // How the build names its program.
    std::string executable(const Tree& t) {
        std::string e = t.program;
        if (chance(0.3)) std::replace(e.begin(), e.end(), '/', '\\');
        return e;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::string name() {
        static const char* const kNames[] = {"a", "b", "data", "Data", "lib", "x.txt", "y.bin", "cfg"};
        return kNames[pick(0, 7)];
    }
    std::string path() {
        std::string p = name();
        for (int n = pick(0, 2); n > 0; --n) p += "/" + name();
        return p;
    }
    std::string bytes(std::size_t most) {
        std::string s(static_cast<std::size_t>(pick(0, static_cast<int>(most))), '\0');
        // Repetitive enough to compress, varied enough to differ.
        const char base = static_cast<char>('a' + pick(0, 25));
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(base + (i % 7 == 0 ? pick(0, 3) : 0));
        return s;
    }
    Leaf file_leaf() {
        static const std::uint32_t kModes[] = {0100644, 0100755, 0};
        return Leaf{Kind::file, bytes(pick(0, 5) == 0 ? 70000 : 300), kModes[pick(0, 2)]};
    }
    // A link from `at`: to somewhere in the game (climbing no higher than its
    // own folders), or out of it, or through a name and back up.
    Leaf link_leaf(const std::string& at) {
        std::string up;
        for (std::size_t n = depth(at); n > 0; --n) up += "../";
        switch (pick(0, 4)) {
            case 0: return Leaf{Kind::link_out, "/etc/hostname"};
            case 1: return Leaf{Kind::link_out, up + "../escape"};
            case 2: return Leaf{Kind::link_out, name() + "/../" + name()};
            default: return Leaf{Kind::link_in, up + path()};
        }
    }
    void add_leaf(Tree& t) {
        for (int tries = 0; tries < 10; ++tries) {
            const std::string p = path();
            if (!t.free_for_leaf(p)) continue;
            t.leaves[p] = pick(0, 3) == 0 ? link_leaf(p) : file_leaf();
            return;
        }
    }
    void add_folder(Tree& t) {
        const std::string p = path();
        if (t.free_for_folder(p)) t.folders.insert(p);
    }
    std::optional<std::string> some_leaf(const Tree& t, std::optional<Kind> kind = {}) {
        std::vector<std::string> out;
        for (const auto& [p, leaf] : t.leaves)
            if (p != t.program && (!kind || leaf.kind == *kind)) out.push_back(p);
        if (out.empty()) return std::nullopt;
        return out[static_cast<std::size_t>(pick(0, static_cast<int>(out.size()) - 1))];
    }
    // A folder that holds files, but not the program.
    std::optional<std::string> some_folder(const Tree& t) {
        std::vector<std::string> out;
        for (const auto& [p, leaf] : t.leaves)
            for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
                const std::string f = p.substr(0, slash);
                if (!t.program.starts_with(f + "/")) out.push_back(f);
            }
        if (out.empty()) return std::nullopt;
        return out[static_cast<std::size_t>(pick(0, static_cast<int>(out.size()) - 1))];
    }

    std::mt19937 rng_;
};

// What a folder holds, one line per file or link: what the test compares.
std::map<std::string, std::string> expected_listing(const Tree& t) {
    std::map<std::string, std::string> out;
    for (const auto& [path, leaf] : t.leaves) {
        const bool runnable = leaf.kind == Kind::file && ((leaf.mode & 0111) != 0 || path == t.program);
        if (leaf.kind == Kind::link_in)
            out[path] = "link -> " + leaf.data;
        else
            out[path] = std::string(runnable ? "runnable " : "file ") + std::to_string(leaf.data.size()) + " " +
                        std::to_string(std::hash<std::string>{}(leaf.data));
    }
    return out;
}

struct Listing {
    std::map<std::string, std::string> leaves;
    std::set<std::string> empty_folders;
};

Listing listing_of(const fs::path& folder) {
    Listing out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            out.leaves[rel] = "link -> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            if (fs::is_empty(it->path())) out.empty_folders.insert(rel);
        } else {
            const std::string data = read_file(it->path());
            const bool runnable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            out.leaves[rel] = std::string(runnable ? "runnable " : "file ") + std::to_string(data.size()) + " " +
                              std::to_string(std::hash<std::string>{}(data));
        }
    }
    return out;
}

std::string describe(const Tree& t) {
    std::ostringstream o;
    o << "program " << t.program << "\n";
    for (const auto& [p, leaf] : t.leaves)
        o << "  " << p << ": " << (leaf.kind == Kind::file ? "file" : leaf.kind == Kind::link_in ? "link in" : "link out")
          << " " << std::oct << leaf.mode << std::dec << " " << (leaf.kind == Kind::file ? std::to_string(leaf.data.size()) : leaf.data)
          << "\n";
    for (const auto& f : t.folders) o << "  " << f << "/\n";
    return o.str();
}

int from_env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

struct BuildPairs : games_test::SignedInService {
    int version = 0;
    fs::path install() { return t->data_dir() / "games" / kSlug; }

    // Offers `tree` as the next build and installs it.
    void offer_and_install(Generator& gen, const Tree& tree) {
        const fs::path file = t->temp.path() / ("build-" + std::to_string(version) + ".zip");
        devservice::write_zip(file, gen.archive(tree));
        games().add_archive(kSlug, "1." + std::to_string(version++), file, gen.executable(tree));
        fs::remove(file.string() + ".tmp");
        ASSERT_EQ(error_of(call(core(), "games_list")), "ok");
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(kSlug))), "ok");
    }

    // The game folder holds `tree` exactly; empty folders only where a build had folder entries.
    void expect_tree(const Tree& tree, const std::set<std::string>& allowed_empty) {
        const Listing got = listing_of(install());
        EXPECT_EQ(got.leaves, expected_listing(tree));
        for (const auto& f : got.empty_folders) EXPECT_TRUE(allowed_empty.count(f)) << "left behind: " << f << "/";
        const Outcome verify = call(core(), "game_verify", slug_arg(kSlug));
        ASSERT_EQ(error_of(verify), "ok");
        EXPECT_EQ(verify.value["repaired"], 0) << "verify repaired an intact game";
    }
};

TEST_F(BuildPairs, EveryUpdateLeavesExactlyTheNewBuild) {
    const int pairs = from_env("ORVANE_BUILD_PAIRS", 100);
    const auto first_seed = static_cast<std::uint32_t>(from_env("ORVANE_BUILD_PAIRS_SEED", 1));
    for (int n = 0; n < pairs && !HasFailure(); ++n) {
        const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(n);
        Generator gen(seed);
        const Tree a = gen.first_build();
        const Tree b = gen.next_build(a);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\nA:\n" + describe(a) + "B:\n" + describe(b));

        offer_and_install(gen, a);
        expect_tree(a, a.folders);

        games().clear_downloads();
        offer_and_install(gen, b);
        for (const auto& d : games().downloads()) EXPECT_EQ(d.status, 206) << "the whole archive was fetched";
        std::set<std::string> allowed = a.folders;
        allowed.insert(b.folders.begin(), b.folders.end());
        expect_tree(b, allowed);

        ASSERT_EQ(error_of(call(core(), "game_uninstall", slug_arg(kSlug))), "ok");
    }
}

}  // namespace
}  // namespace orvane
