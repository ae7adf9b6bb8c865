#pragma once
// The one rule that turns a name from a build archive, or a build's declared
// executable, into a path relative to the game folder. The unpacker, the
// file-by-file planner (and so the manifest, verify and the update's commit)
// and launch all read names through it, so that what is unpacked, what the
// manifest lists and what is started always agree.
//
// Names come from the service and are read with Windows rules on every
// platform (the product's home), so that a name that would escape the game
// folder there is refused here too:
//   - '/' and '\' both separate; the result is joined with '/';
//   - a leading separator (a root; two make a UNC or device prefix such as
//     "\\server\share" or "\\?\"), a drive ("C:", "c:\") or a NUL byte
//     refuse the name;
//   - "." and empty components are dropped;
//   - in an entry name ".." removes the component before it, and one with
//     nothing before it refuses the name; a drive brought to the front that
//     way is refused as well;
//   - a name that ends with a separator is a folder;
//   - where paths are Windows paths, names Windows reserves (CON, PRN, AUX,
//     NUL, COM1-9, LPT1-9, with any extension) and components ending in '.'
//     or ' ' are refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct ArchivePath {
    std::string path;     // normal components joined by '/', never empty
    bool folder = false;  // the name ended with a separator

    friend bool operator==(const ArchivePath&, const ArchivePath&) = default;
};

// An archive entry's name as a path inside the game folder, or none when it
// would lead outside it or names nothing.
std::optional<ArchivePath> entry_path(std::string_view name);

// A build's declared executable as a path inside the game folder: the entry
// rule, with no ".." at all and no "." as the first component (a build that
// names its program that way is misconfigured). A trailing separator is
// dropped. None when refused.
std::optional<std::string> executable_path(std::string_view executable);

// A link entry's target text longer than this is never a link on disk.
inline constexpr std::size_t kMostLinkTarget = 1024;

// Whether the link entry at `link_path` (a path entry_path gave) pointing at
// `target` (its text, as stored) stays inside the game folder wherever it is
// followed from: a relative target of '/'-separated components, first at most
// as many ".." as `link_path` has folders, then names only (no "..", "." or
// empty component, no '\' or NUL). Since the folders a link lies in are real
// folders and ".." never follows a name, a link made only from such targets
// cannot lead out, even through other such links. Anything else stays a
// plain file holding its target.
bool link_stays_inside(std::string_view link_path, std::string_view target);

}  // namespace orvane
