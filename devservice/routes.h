#pragma once
// The endpoint areas of the dev service, one file each, all on one State.
#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "devservice/state.h"

namespace orvane::devservice {

// api/link.php: create, status, session, sign_out.
void add_link_api(httplib::Server& server, State& state);
// The website's pages: link, legal review, terms, privacy, sign-up, account.
void add_pages(httplib::Server& server, State& state);
// api/app/games.php, the archive downloads, artwork and game pages, and their
// switches under /control/games/ and /control/archives/ (before add_control).
void add_games(httplib::Server& server, State& state);
// api/apps/orvane-desktop/version.php, the launcher installer, and their
// switches under /control/version/ (before add_control).
void add_version(httplib::Server& server, State& state);
// /control/...: switches for tests and demos.
void add_control(httplib::Server& server, State& state);

// Registers a route of the service. Every call is logged with its body, and
// the fault switches for its path apply before the handler runs.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
void get(httplib::Server& server, State& state, const std::string& pattern, Handler handler);
void post(httplib::Server& server, State& state, const std::string& pattern, Handler handler);

// Helpers shared by the areas.
std::string html_escape(std::string_view text);
std::string html_page(const std::string& title, const std::string& body);
std::optional<std::string> bearer_token(const httplib::Request& req);
void reply_json(httplib::Response& res, int status, const Json& body);

}  // namespace orvane::devservice
