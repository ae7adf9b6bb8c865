#pragma once
// The shared state every command handler can reach. Each table has its own
// lock, held only for short updates and never across a request or a wait.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/game.h"
#include "core/job.h"
#include "core/update_offer.h"
#include "throttle/throttle.h"

namespace orvane {

struct Library {
    Throttle throttle;

    std::mutex catalogue_mu;
    std::map<std::string, Game> catalogue;  // slug -> game of the last successful listing

    std::mutex jobs_mu;
    std::map<std::string, std::shared_ptr<InstallJob>> jobs;  // at most one job per slug

    // Serialises every read-change-write of installed.json, so that two jobs
    // finishing together cannot write over each other's entry. Never taken
    // together with jobs_mu.
    std::mutex registry_mu;
};

// The build of `slug` in the catalogue table, copied under its lock: none when
// the slug is unknown or listed without a build.
inline std::optional<Build> catalogue_build(Library& library, const std::string& slug) {
    std::lock_guard lock(library.catalogue_mu);
    auto it = library.catalogue.find(slug);
    if (it == library.catalogue.end()) return std::nullopt;
    return it->second.build;
}

struct PendingUpdate {
    std::mutex mu;
    std::optional<UpdateOffer> offer;  // left by the last usable version check
};

}  // namespace orvane
