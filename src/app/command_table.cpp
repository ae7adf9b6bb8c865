// The one place where the back end names its commands: name, argument keys,
// how it runs, handler. Both hosts dispatch through it. A handler is the
// module's own typed function, taking the arguments in the order listed; the
// command reads them and writes the answer (app/command.h).
#include "app/app_commands.h"
#include "app/bridge.h"
#include "auth/link.h"
#include "auth/session.h"
#include "delta/verify.h"
#include "games/catalogue.h"
#include "games/control.h"
#include "games/footprint.h"
#include "games/install.h"
#include "games/launch.h"
#include "library/store.h"
#include "settings/settings.h"
#include "updater/update_install.h"
#include "version/version_check.h"

namespace orvane {

// Each entry's Command constructor binds its handler here, so a typed function whose parameters
// disagree with its Arg list throws std::logic_error when the table is first built, not at compile
// time; the static_asserts only catch an unsupported parameter type or a first parameter that is
// not the core.
const std::vector<Command>& command_table() {
    // The function-local static is built once, on the first call, with thread-safe initialisation;
    // if building throws, the next call tries again. Where a function does not take the core
    // first, such as one taking the config, a lambda adapts it, and the lambda's parameter types
    // then decide how its arguments are read. The keys, such as "userCode", must match the
    // interface's JSON keys exactly.
    static const std::vector<Command> table = {
        {"app_info", {}, Run::at_once, app_info},
        {"open_website", {{"path", ArgType::string}}, Run::at_once, open_website},
        {"session_get", {}, Run::at_once, load_profile},
        {"session_validate", {}, Run::background, session_validate},
        {"sign_out", {}, Run::background, sign_out},
        {"link_start", {}, Run::background, link_start},
        {"link_open_browser", {{"userCode", ArgType::string}}, Run::at_once, link_open_browser},
        {"link_poll", {{"deviceToken", ArgType::string}}, Run::background, link_poll},
        {"games_list", {}, Run::background, list_games},
        {"games_installed", {}, Run::at_once, [](Core& core) { return read_registry(core.config); }},
        {"downloads_pending", {}, Run::at_once, pending_downloads},
        {"game_install", {{"slug", ArgType::string}}, Run::background,
         [](Core& core, const std::string& slug) { return install_game(core, slug); }},
        {"game_cancel", {{"slug", ArgType::string}}, Run::background, cancel_game},
        {"game_pause", {{"slug", ArgType::string}}, Run::at_once, pause_game},
        {"game_resume", {{"slug", ArgType::string}}, Run::at_once, resume_game},
        {"game_launch", {{"slug", ArgType::string}}, Run::at_once, launch_game},
        {"game_uninstall", {{"slug", ArgType::string}}, Run::background, uninstall_game},
        {"game_open_folder", {{"slug", ArgType::string}}, Run::at_once, open_game_folder},
        {"game_verify", {{"slug", ArgType::string}}, Run::background, verify_game},
        {"game_install_size", {{"slug", ArgType::string}}, Run::background, catalogue_footprint},
        {"settings_get", {}, Run::at_once, [](Core& core) { return load_settings(core.config); }},
        {"settings_set_download_limit", {{"mbps", ArgType::u32}}, Run::at_once, set_download_limit},
        {"version_check", {}, Run::background, version_check},
        {"update_install", {}, Run::background, [](Core& core) { return update_install(core); }},
    };
    // Bridge stores this by reference, which stays valid because the static lives until the
    // program exits.
    return table;
}

}  // namespace orvane
