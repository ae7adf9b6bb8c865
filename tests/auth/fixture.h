#pragma once
// A dev service on a free loopback port and a launcher core pointed at it.
#include <gtest/gtest.h>

#include <chrono>

#include "api/http.h"
#include "devservice/service.h"
#include "support/fakes.h"

namespace orvane::testing {

inline devservice::Options quick_options() {
    devservice::Options o;
    o.keep_alive_timeout_seconds = 1;  // the client keeps connections open; stop() waits for them
    return o;
}

struct ServiceTest : ::testing::Test {
    devservice::DevService service{quick_options()};
    std::unique_ptr<TestCore> t;

    void SetUp() override {
        service.start();
        t = std::make_unique<TestCore>(service.url());
    }
    Core& core() { return *t->core; }
    devservice::State& state() { return service.state(); }

    // The service's clock stands still at a known second, so the sign-in
    // code's life comes out exact.
    void fix_clock() {
        auto at = devservice::Clock::time_point(std::chrono::seconds(1'714'564'800));  // 2024-05-01T12:00:00Z
        state().set_clock([at] { return at; });
    }

    // What the user does on the website's link page.
    long press_on_link_page(const std::string& code, const std::string& decision) {
        http::Request r;
        r.method = "POST";
        r.url = service.url() + "/link";
        r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        r.body = "code=" + code + "&decision=" + decision;
        auto res = http::send(r, http::Settings{});
        res.read_all();
        return res.status();
    }

    std::filesystem::path profile_path() const { return t->data_dir() / "profile.json"; }
    std::optional<std::string> token_entry() { return t->credentials->get("com.orvane.launcher", "app_token"); }
    std::vector<devservice::RecordedRequest> api_requests() {
        std::vector<devservice::RecordedRequest> out;
        for (auto& r : state().requests())
            if (r.path == "/api/link.php") out.push_back(r);
        return out;
    }
};

}  // namespace orvane::testing
