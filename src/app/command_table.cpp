// The one place where the back end names its commands: name, argument keys,
// how it runs, handler. Both hosts dispatch through it.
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

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"app_info", {}, Run::at_once, commands::app_info},
        {"open_website", {{"path", ArgType::string}}, Run::at_once, commands::open_website},
        {"session_get", {}, Run::at_once, commands::session_get},
        {"session_validate", {}, Run::background, commands::session_validate},
        {"sign_out", {}, Run::background, commands::sign_out},
        {"link_start", {}, Run::background, commands::link_start},
        {"link_open_browser", {{"userCode", ArgType::string}}, Run::at_once, commands::link_open_browser},
        {"link_poll", {{"deviceToken", ArgType::string}}, Run::background, commands::link_poll},
        {"games_list", {}, Run::background, commands::games_list},
        {"games_installed", {}, Run::at_once, commands::games_installed},
        {"downloads_pending", {}, Run::at_once, commands::downloads_pending},
        {"game_install", {{"slug", ArgType::string}}, Run::background, commands::game_install},
        {"game_cancel", {{"slug", ArgType::string}}, Run::background, commands::game_cancel},
        {"game_pause", {{"slug", ArgType::string}}, Run::at_once, commands::game_pause},
        {"game_resume", {{"slug", ArgType::string}}, Run::at_once, commands::game_resume},
        {"game_launch", {{"slug", ArgType::string}}, Run::at_once, commands::game_launch},
        {"game_uninstall", {{"slug", ArgType::string}}, Run::background, commands::game_uninstall},
        {"game_open_folder", {{"slug", ArgType::string}}, Run::at_once, commands::game_open_folder},
        {"game_verify", {{"slug", ArgType::string}}, Run::background, commands::game_verify},
        {"game_install_size", {{"slug", ArgType::string}}, Run::background, commands::game_install_size},
        {"settings_get", {}, Run::at_once, commands::settings_get},
        {"settings_set_download_limit", {{"mbps", ArgType::u32}}, Run::at_once, commands::settings_set_download_limit},
        {"version_check", {}, Run::background, commands::version_check},
        {"update_install", {}, Run::background, commands::update_install},
    };
    return table;
}

}  // namespace orvane
