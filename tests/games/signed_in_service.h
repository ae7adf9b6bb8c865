#pragma once
// A dev service on loopback and a launcher core signed in to it, for the tests
// of everything that talks to the service about games.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "auth/session.h"
#include "base/user_error.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "support/eventually.h"
#include "support/fakes.h"
#include "support/outcome.h"

namespace orvane::games_test {

inline devservice::Options quick_service() {
    devservice::Options o;
    o.keep_alive_timeout_seconds = 1;  // stop() waits for the client's idle connections
    return o;
}

using testing::eventually;
using testing::outcome_of;

struct SignedInService : ::testing::Test {
    devservice::DevService service{quick_service()};
    std::unique_ptr<testing::TestCore> t;
    std::string token;

    void SetUp() override {
        service.start();
        t = std::make_unique<testing::TestCore>(service.url());
        sign_in();
    }
    // A fresh session of the service, stored as the launcher's own.
    void sign_in() {
        token = state().open_session();
        store_token(core(), token);
        save_profile(core(), Profile{1001, "demo", {}, {}, {}}, true);
    }
    Core& core() { return *t->core; }
    devservice::State& state() { return service.state(); }
    devservice::Catalogue& games() { return state().games(); }
};

}  // namespace orvane::games_test
