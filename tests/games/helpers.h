#pragma once
// Small shared pieces of the game library's tests.
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "library/store.h"
#include "platform/files.h"
#include "support/fakes.h"

namespace orvane::games_test {

// Invokes a command through the bridge and waits for its answer (background
// commands answer from their task).
inline Outcome call(Core& core, std::string_view name, const Json& args = Json::object()) {
    Bridge bridge(core);
    std::promise<Outcome> p;
    bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
}

inline Json slug_arg(std::string_view slug) { return Json{{"slug", std::string(slug)}}; }

// The UserError an outcome carries, as "code: message", or "ok" when it succeeded.
inline std::string error_of(const Outcome& o) {
    if (o.ok) return "ok";
    if (!o.value.is_object()) return "plain: " + o.value.dump();
    return o.value.value("code", "?") + ": " + o.value.value("message", "?");
}

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    write_file(p, bytes);
}

inline std::filesystem::path games_dir(const testing::TestCore& t) { return t.data_dir() / "games"; }

}  // namespace orvane::games_test
