#pragma once
// The command bridge: the interface invokes a command by name with a JSON
// object of arguments and receives the result or one UserError.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "base/json.h"
#include "core/core.h"

namespace orvane {

// What the interface receives: ok with the result, or not ok with a UserError
// object ({code, message}) or, for the bridge's own refusals, a plain text.
struct Outcome {
    bool ok;
    Json value;
};
using Reply = std::function<void(Outcome)>;

// The outcome as both hosts send it: {"ok": value} or {"err": value}, compact
// text in the record layer's key order. A value it cannot write (text that is
// not UTF-8) is sent as {"err": "unserialisable answer: ..."} instead.
std::string reply_text(const Outcome& outcome);

// Every command of the launcher.
const std::vector<Command>& command_table();

class Bridge {
public:
    explicit Bridge(Core& core, const std::vector<Command>& table = command_table());

    // Commands that run at once answer before this returns; background commands
    // answer from their task's thread when they end.
    void invoke(std::string_view name, const Json& args, Reply reply);

private:
    Core& core_;
    const std::vector<Command>& table_;
};

// Runs a handler and turns its failure into the interface's error value.
Outcome run_handler(Core& core, const Handler& handler, const Json& args);

}  // namespace orvane
