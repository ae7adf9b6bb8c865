// The website's pages that the launcher opens in the browser.
#include "devservice/routes.h"

namespace orvane::devservice {

namespace {

void link_page(State& state, const httplib::Request& req, httplib::Response& res) {
    // get_param_value gives an empty string when the query has no code, and an empty code is
    // looked up like any other.
    std::string code = req.get_param_value("code");
    auto link = state.link_by_code(code);
    if (!link) {
        res.status = 404;
        // The code is escaped because it comes straight from the query string.
        res.set_content(html_page("Link your launcher", "<p>The code <b>" + html_escape(code) +
                                                            "</b> is not known. Start again in the launcher.</p>"),
                        "text/html; charset=utf-8");
        return;
    }
    // The account shown is the service's one account, whatever code is given.
    auto account = state.account();
    std::string form;
    // Buttons appear only while the link is pending and unexpired; otherwise the page names the
    // link's state in their place.
    if (link->state == LinkState::pending && state.now() < link->expires_at) {
        form = "<form method=\"post\" action=\"/link\">"
               "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">"
               "<button type=\"submit\" name=\"decision\" value=\"approve\" id=\"approve\">Link Account</button> "
               "<button type=\"submit\" name=\"decision\" value=\"cancel\" id=\"cancel\">Cancel</button>"
               "</form>";
    } else {
        form = "<p id=\"state\">This code is " + std::string(to_string(link->state)) + ".</p>";
    }
    res.set_content(html_page("Link your launcher",
                              "<p>Signed in as <b>" + html_escape(account.username) + "</b>.</p>"
                              "<p>Code shown by your launcher:</p><p class=\"code\" id=\"code\">" + html_escape(code) +
                                  "</p>" + form),
                    "text/html; charset=utf-8");
}

void link_decision(State& state, const httplib::Request& req, httplib::Response& res) {
    std::string code = req.get_param_value("code");
    std::string decision = req.get_param_value("decision");
    auto link = state.link_by_code(code);
    // The same checks as the page are made again at submit time, so a code that expired or was
    // decided in between gets 409.
    if (!link || link->state != LinkState::pending || state.now() >= link->expires_at) {
        res.status = 409;
        res.set_content(html_page("Link your launcher", "<p id=\"result\">This code can no longer be used.</p>"),
                        "text/html; charset=utf-8");
        return;
    }
    // Anything but "approve", a missing decision included, cancels the link.
    bool approve = decision == "approve";
    state.set_link_state(code, approve ? LinkState::approved : LinkState::cancelled);
    res.set_content(html_page("Link your launcher",
                              approve ? "<p id=\"result\">Your launcher is now linked. You can close this page.</p>"
                                      : "<p id=\"result\">Sign-in cancelled.</p>"),
                    "text/html; charset=utf-8");
}

// Title and text are put into the page unescaped, so callers must pass ready HTML; the lambda
// keeps the raw pointers, so they must live as long as the server, as string literals do.
void simple(httplib::Server& server, State& state, const char* path, const char* title, const char* text) {
    get(server, state, path, [title, text](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_page(title, std::string("<p>") + text + "</p>"), "text/html; charset=utf-8");
    });
}

}  // namespace

void add_pages(httplib::Server& server, State& state) {
    get(server, state, "/link", [&state](const httplib::Request& req, httplib::Response& res) { link_page(state, req, res); });
    post(server, state, "/link",
                [&state](const httplib::Request& req, httplib::Response& res) { link_decision(state, req, res); });
    get(server, state, "/legal-review", [&state](const httplib::Request&, httplib::Response& res) {
        // The account is read on each request, so the page follows set_legal_pending as it
        // changes.
        bool pending = state.account().legal_pending;
        std::string body = pending ? "<p>Our terms have changed. Please read and accept them to continue.</p>"
                                     "<form method=\"post\" action=\"/legal-review\">"
                                     "<button type=\"submit\" id=\"accept\">Accept</button></form>"
                                   : "<p id=\"result\">You have accepted the current terms.</p>";
        res.set_content(html_page("Updated terms", body), "text/html; charset=utf-8");
    });
    post(server, state, "/legal-review", [&state](const httplib::Request&, httplib::Response& res) {
        // Accepting works whether or not terms were pending, and doing it twice changes nothing.
        state.set_legal_pending(false);
        res.set_content(html_page("Updated terms", "<p id=\"result\">Thank you. You can return to the launcher.</p>"),
                        "text/html; charset=utf-8");
    });
    simple(server, state, "/terms", "Terms of service", "These are the terms of the Orvane dev service.");
    simple(server, state, "/privacy", "Privacy", "The dev service keeps nothing but its test sessions.");
    simple(server, state, "/signup", "Create an account", "The dev service has one account, already signed in.");
    simple(server, state, "/account/settings", "Account settings", "Nothing to set on the dev service.");
    get(server, state, "/", [](const httplib::Request&, httplib::Response& res) {
        // The root page is plain HTML.
        res.set_content(html_page("Orvane dev service", "<p>A local stand-in for the Orvane service.</p>"),
                        "text/html; charset=utf-8");
    });
}

}  // namespace orvane::devservice
