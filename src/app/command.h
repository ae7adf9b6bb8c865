#pragma once
// A command as the bridge runs it: its name, its arguments, whether it answers
// at once or from a task of its own, and its handler.
//
// The handler is usually a module's own typed function, taking the core and
// then one parameter per argument in the order of the argument list (text as
// std::string or std::string_view, a u32 as std::uint32_t). The command reads
// the checked arguments for it and writes its result with the record layer:
// nothing for a void function (null), a record, an optional, a list, a map or
// a Json value as json::write writes it. A function whose parameters do not
// match the argument list is refused when the command is built.
//
// A handler that takes (Core&, const Json& args) reads the arguments itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/core.h"

namespace orvane {

enum class ArgType { string, u32 };
enum class Run { at_once, background };

struct Arg {
    const char* key;
    ArgType type;
};

// Arguments arrive checked against the command's Arg list.
using Handler = std::function<Json(Core&, const Json& args)>;

// The value of a checked argument.
std::string arg_string(const Json& args, const char* key);
std::uint32_t arg_u32(const Json& args, const char* key);

namespace command_detail {

// The result and parameter types of a function or of a lambda's call.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept> : Signature<R (*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const noexcept> : Signature<R (*)(P...)> {};

template <class F>
inline constexpr bool reads_own_args =
    std::is_same_v<typename Signature<F>::Params, std::tuple<Core&, const Json&>>;

template <class P>
inline constexpr bool is_text =
    std::is_same_v<std::remove_cvref_t<P>, std::string> || std::is_same_v<std::remove_cvref_t<P>, std::string_view>;
template <class P>
inline constexpr bool is_u32 = std::is_same_v<std::remove_cvref_t<P>, std::uint32_t>;

template <class P>
constexpr ArgType arg_type() {
    static_assert(is_text<P> || is_u32<P>,
                  "a command's function takes its arguments as std::string, std::string_view or std::uint32_t");
    return is_text<P> ? ArgType::string : ArgType::u32;
}

template <class P>
auto read_arg(const Json& args, const char* key) {
    if constexpr (is_text<P>) return arg_string(args, key);
    else return arg_u32(args, key);
}

[[noreturn]] void refuse(const char* name, const std::string& why);

template <class F, class Params>
struct Typed;

template <class F, class C, class... P>
struct Typed<F, std::tuple<C, P...>> {
    static_assert(std::is_same_v<std::remove_cvref_t<C>, Core>, "a command's function takes the core first");
    using Keys = std::array<const char*, sizeof...(P)>;

    static Handler bind(const char* name, const std::vector<Arg>& args, F fn) {
        constexpr std::array<ArgType, sizeof...(P)> types{arg_type<P>()...};
        if (args.size() != types.size())
            refuse(name, "its function takes " + std::to_string(types.size()) + " arguments, the list names " +
                             std::to_string(args.size()));
        Keys keys{};
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (args[i].type != types[i]) refuse(name, std::string("argument ") + args[i].key + " has another type");
            keys[i] = args[i].key;
        }
        return [fn = std::move(fn), keys](Core& core, const Json& a) -> Json {
            return call(fn, core, a, keys, std::index_sequence_for<P...>{});
        };
    }

    template <std::size_t... I>
    static Json call(const F& fn, Core& core, const Json& a, const Keys& keys, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<typename Signature<F>::Result>) {
            fn(core, read_arg<P>(a, keys[I])...);
            return nullptr;
        } else {
            return json::write(fn(core, read_arg<P>(a, keys[I])...));
        }
    }
};

template <class F>
Handler handler_for(const char* name, const std::vector<Arg>& args, F fn) {
    if constexpr (reads_own_args<F>) return Handler(std::move(fn));
    else return Typed<F, typename Signature<F>::Params>::bind(name, args, std::move(fn));
}

}  // namespace command_detail

struct Command {
    const char* name;
    std::vector<Arg> args;
    Run run;
    Handler handler;

    // Throws std::logic_error when `fn` is a typed function that does not
    // take the arguments of `args`.
    template <class F>
    Command(const char* name, std::vector<Arg> args, Run run, F fn)
        : name(name),
          args(std::move(args)),
          run(run),
          handler(command_detail::handler_for(this->name, this->args, std::move(fn))) {}
};

}  // namespace orvane
