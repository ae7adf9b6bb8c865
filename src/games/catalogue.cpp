#include "games/catalogue.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include "api/api.h"
#include "auth/session.h"
#include "library/slug.h"
#include "platform/system_names.h"

namespace orvane {

namespace {

// The website's host name as the user knows it, for messages that send them there.
std::string website_host(const std::string& website) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, website.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return website;
    std::string out(host);
    curl_free(host);
    return out;
}

}  // namespace

std::vector<Game> list_games(Core& core) {
    const std::string token = read_token(core);
    GamesResponse answer;
    try {
        http::Response res =
            api_post(core.config, "api/app/games.php", token,
                     Json{{"action", "list"}, {"platform", std::string(platform::kPlatform)}});
        switch (res.status()) {
            case 401:
                // Only the website's own refusal of the token, not an answer
                // from wherever a redirect led without it.
                if (!res.sent_bearer()) break;
                end_session(core);
                throw UserError(ErrorCode::session_expired);
            case 404: throw UserError(ErrorCode::games_unavailable);
            case 428:
                throw UserError(ErrorCode::legal_acceptance_required, "Accept the updated Terms on " +
                                                                 website_host(core.config.website) +
                                                                 " to keep using your account.");
            default: break;
        }
        // Any other status, success or not, is read as an answer: the service
        // explains its own failures in `message`.
        answer = read_json_body<GamesResponse>(res);
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
    if (!answer.success) throw UserError(ErrorCode::games_failed, answer.message);

    std::vector<Game> kept;
    kept.reserve(answer.games.size());
    std::map<std::string, Game> table;
    for (auto& g : answer.games) {
        if (!is_valid_slug(g.slug)) continue;
        table.insert_or_assign(g.slug, g);  // a repeated slug: the later entry wins
        kept.push_back(std::move(g));
    }
    {
        std::lock_guard lock(core.library.catalogue_mu);
        core.library.catalogue.swap(table);
    }
    return kept;  // the old table is freed here, outside the lock
}

}  // namespace orvane
