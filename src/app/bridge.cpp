/*
 * Dispatches invocations from the interface. invoke finds the command by name in the table,
 * check_args tests the JSON arguments against its Arg list, and run_handler runs the handler,
 * turning a UserError into its JSON and any other exception into an internal error. Commands that
 * run at once reply on the caller's thread; background ones are spawned on core.tasks and reply
 * from that task. reply_text wraps an Outcome as {"ok": ...} or {"err": ...}.
 */
#include "app/bridge.h"

#include "base/user_error.h"

namespace orvane {

namespace {

// Checks the invocation's arguments; the refusal is plain text that names the
// argument and the command.
std::optional<std::string> check_args(const Command& cmd, const Json& args) {
    // Null counts as no arguments; it passes only for a command with an empty Arg list, because
    // any listed key is then reported missing.
    if (!args.is_null() && !args.is_object())
        return std::string("invalid args for command `") + cmd.name + "`: expected an object";
    for (const Arg& a : cmd.args) {
        auto it = args.is_object() ? args.find(a.key) : args.end();
        if (!args.is_object() || it == args.end())
            return std::string("command ") + cmd.name + " missing required key " + a.key;
        // The read only tests the type; its value is discarded, and the handler reads the argument
        // again.
        try {
            switch (a.type) {
                case ArgType::string: json::read<std::string>(*it); break;
                case ArgType::u32: json::read<std::uint32_t>(*it); break;
            }
        } catch (const json::Error& e) {
            return std::string("invalid args `") + a.key + "` for command `" + cmd.name + "`: " + e.what();
        }
    }
    return std::nullopt;
}

}  // namespace

Outcome run_handler(Core& core, const Handler& handler, const Json& args) {
    try {
        return {true, handler(core, args)};
    } catch (const UserError& e) {
        return {false, e.to_json()};
    } catch (const std::exception& e) {
        // A handler reports its failures as UserError; anything else escaping is a defect.
        return {false, internal_error(e.what()).to_json()};
    }
}

std::string reply_text(const Outcome& outcome) {
    Json envelope = Json::object();
    envelope[outcome.ok ? "ok" : "err"] = outcome.value;
    try {
        return json::compact(envelope);
    } catch (const json::Error& e) {
        // The fallback drops the value and sends only the error text.
        return json::compact(Json{{"err", std::string("unserialisable answer: ") + e.what()}});
    }
}

Bridge::Bridge(Core& core, const std::vector<Command>& table) : core_(core), table_(table) {}

void Bridge::invoke(std::string_view name, const Json& args, Reply reply) {
    const Command* cmd = nullptr;
    // There is no break, so if two entries shared a name the later one would be used.
    for (const auto& c : table_)
        if (name == c.name) cmd = &c;
    if (!cmd) {
        reply({false, Json("command " + std::string(name) + " not found")});
        return;
    }
    if (auto refusal = check_args(*cmd, args)) {
        reply({false, Json(*refusal)});
        return;
    }
    // Null arguments become an empty object, so key lookups in handlers always see an object.
    Json checked = args.is_null() ? Json::object() : args;
    if (cmd->run == Run::at_once) {
        reply(run_handler(core_, cmd->handler, checked));
        return;
    }
    // The core is captured by pointer and the handler, arguments and reply by value, so the task
    // does not depend on the bridge or the caller's arguments after invoke returns; the core must
    // outlive the task.
    core_.tasks.spawn([core = &core_, handler = cmd->handler, checked = std::move(checked), reply = std::move(reply)] {
        reply(run_handler(*core, handler, checked));
    });
}

}  // namespace orvane
