#pragma once
// What a build takes on disk, known before its archive is downloaded: the
// archive's directory is read with at most three small ranged requests (or
// from the archive on disk when it is already complete there), and its
// entries' stated sizes add up to what unpacking will write.
//
// The install pipeline looks at it before every full download (see
// check_space_for_archive); the interface shows it next to Install.
#include <cstdint>
#include <optional>
#include <vector>
#include <string>

#include "base/json.h"
#include "core/core.h"
#include "core/game.h"
#include "core/job.h"
#include "zip/directory.h"

namespace orvane {

struct BuildFootprint {
    std::uint64_t download = 0;  // the archive's bytes
    std::uint64_t on_disk = 0;   // what unpacking writes: every entry's stated size
};

namespace json {
template <>
struct Record<BuildFootprint> {
    static constexpr auto fields() {
        return std::tuple{required("download", &BuildFootprint::download),
                          required("on_disk", &BuildFootprint::on_disk)};
    }
};
}  // namespace json

// The footprint of the archive `fetch` reads. Throws what read_archive_directory
// throws (delta_unsupported when the directory cannot be had this way).
BuildFootprint read_footprint(const RangeFetcher& fetch);

// Fails with no_space_error before a full download of `build` when the rest of
// the archive plus everything it unpacks to, plus AppConfig::keep_free, do not
// fit on the games folder's disk. A complete archive already on disk is read
// there and no request is sent. The check is skipped (the download goes on as
// it would without it) when the server cannot answer ranges or the directory
// cannot be read; a pause while it waits for the server also skips it, the
// download then takes the pause. Throws cancelled_error() when the job is
// cancelled, and passes on session_expired. Returns the archive's directory
// when it was read.
std::optional<std::vector<ArchiveEntry>> check_space_for_archive(Core& core, const std::string& slug,
                                                                 const Build& build, InstallJob& job);

// The footprint of the catalogue's build of `slug`. Fails with not_available
// (no build), bad_build (no usable URL), delta_unsupported (no ranges) and the
// transfer errors.
BuildFootprint catalogue_footprint(Core& core, const std::string& slug);

}  // namespace orvane
