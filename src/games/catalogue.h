#pragma once
// The catalogue: the games the service publishes for this platform. Fetched by
// games_list, filtered to games whose slug may become a path, and kept in
// Library::catalogue so that an install finds its build without asking again.
#include <string>
#include <vector>

#include "base/json.h"
#include "core/core.h"
#include "core/game.h"

namespace orvane {

// The answer of api/app/games.php. Absent fields are false, "" and no games;
// a null in any of them makes the answer unreadable.
struct GamesResponse {
    bool success = false;
    std::string message;
    std::vector<Game> games;
};

namespace json {
template <>
struct Record<GamesResponse> {
    static constexpr auto fields() {
        return std::tuple{defaulted("success", &GamesResponse::success),
                          defaulted("message", &GamesResponse::message), defaulted("games", &GamesResponse::games)};
    }
};
}  // namespace json

// Fetches the listing, replaces the catalogue table with it (only on success)
// and returns the kept games in the service's order, duplicates included.
// Throws UserError: signed_out, keychain, session_expired (after the local
// sign-out), games_unavailable, legal_acceptance_required, games_failed,
// network, bad_response.
std::vector<Game> list_games(Core& core);

}  // namespace orvane
