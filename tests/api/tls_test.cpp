// The client over TLS: trust only through the configured roots, and no
// redirect from HTTPS that continues in clear text. The servers' certificates
// come from a certificate authority made for the run with the openssl tool.
#include <gtest/gtest.h>

#include <atomic>

#include "api/test_ca.h"
#include "helpers.h"
#include "support/fakes.h"
#include "support/loopback.h"
#include "support/outcome.h"

namespace orvane {
namespace {

using api_test::get;
using api_test::kNetwork;
using api_test::pump_all;
using api_test::settings;
using testing::Loopback;
using testing::outcome_of;

TEST(HttpClient, TrustsAServerOnlyThroughTheConfiguredRoots) {
    testing::TempDir tmp;
    testing::TestCa ca(tmp.path() / "ca");
    ca.issue("loopback", "IP:127.0.0.1");
    ca.issue("wrongname", "DNS:elsewhere.example");

    auto serve = [&](const std::string& name) {
        // is_valid is false when the certificate or key cannot be loaded; the Loopback then takes
        // ownership of the server.
        auto server = std::make_unique<httplib::SSLServer>(ca.cert_path(name).c_str(), ca.key_path(name).c_str());
        EXPECT_TRUE(server->is_valid());
        server->Get("/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
        auto lb = std::make_unique<Loopback>(std::move(server));
        lb->start();
        return lb;
    };
    auto good = serve("loopback");
    auto wrong = serve("wrongname");

    http::Settings with_ca = settings();
    with_ca.extra_ca_pem = ca.pem();
    // The second argument to url selects the https scheme.
    EXPECT_EQ(http::send(get(good->url("/s", "https")), with_ca).read_all(), "secure");

    struct Case {
        const char* name;
        std::string url;
        http::Settings settings;
    };
    const Case refused[] = {
        // Also shows that the pooled connection of the trusted request above is
        // not reused by a request that does not trust the CA.
        {"CA not configured", good->url("/s", "https"), settings()},
        {"name does not match", wrong->url("/s", "https"), with_ca},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(http::send(get(c.url), c.settings), http::Error);
    }
}


// /down redirects from HTTPS to the clear-text server on another port, while /across stays on the
// secure server. Only /across may be followed; /down must fail as the network error without the
// clear-text host ever being asked.
TEST(Transfer, ARedirectFromHttpsNeverContinuesInClear) {
    testing::TempDir tmp;
    testing::TestCa ca(tmp.path() / "ca");
    ca.issue("loopback", "IP:127.0.0.1");
    std::atomic<int> clear_hits{0};
    Loopback clear;
    clear.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        ++clear_hits;
        res.set_content("in clear", "application/zip");
    });
    clear.start();
    Loopback secure(std::make_unique<httplib::SSLServer>(ca.cert_path("loopback").c_str(),
                                                         ca.key_path("loopback").c_str()));
    secure.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(clear.url("/file"));
    });
    secure.server().Get("/across", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/file");
    });
    secure.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("encrypted", "application/zip");
    });
    secure.start();
    // The CA goes into the core's config, from which the transfer::Source takes its trust for the
    // secure server.
    testing::TestCore t(secure.url("", "https"));
    t.core->config.extra_ca_pem = ca.pem();

    // fetch returns the body when the outcome is "ok", and otherwise the outcome text, so one
    // comparison covers both success and failure.
    auto fetch = [&](const std::string& url) {
        std::string body;
        const std::string got = outcome_of([&] {
            const transfer::Source source(t.core->config, url, {});
            auto stream = transfer::Stream::open(source, std::nullopt, {});
            body = pump_all(*stream).bytes;
        });
        return got == "ok" ? body : got;
    };
    EXPECT_EQ(fetch(secure.url("/across", "https")), "encrypted");
    EXPECT_EQ(fetch(secure.url("/down", "https")), kNetwork);
    EXPECT_EQ(clear_hits.load(), 0) << "nothing was asked of the clear-text host";
}


}  // namespace
}  // namespace orvane
