// The one place where the back end names its commands: name, argument keys,
// how it runs, handler. Both hosts dispatch through it.
#include "app/app_commands.h"
#include "app/bridge.h"
#include "games/control.h"
#include "games/launch.h"
#include "games/store.h"
#include "settings/settings.h"

namespace orvane {

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"app_info", {}, Run::at_once, commands::app_info},
        {"open_website", {{"path", ArgType::string}}, Run::at_once, commands::open_website},
        {"games_installed", {}, Run::at_once, commands::games_installed},
        {"downloads_pending", {}, Run::at_once, commands::downloads_pending},
        {"game_cancel", {{"slug", ArgType::string}}, Run::background, commands::game_cancel},
        {"game_pause", {{"slug", ArgType::string}}, Run::at_once, commands::game_pause},
        {"game_resume", {{"slug", ArgType::string}}, Run::at_once, commands::game_resume},
        {"game_launch", {{"slug", ArgType::string}}, Run::at_once, commands::game_launch},
        {"game_uninstall", {{"slug", ArgType::string}}, Run::background, commands::game_uninstall},
        {"game_open_folder", {{"slug", ArgType::string}}, Run::at_once, commands::game_open_folder},
        {"settings_get", {}, Run::at_once, commands::settings_get},
        {"settings_set_download_limit", {{"mbps", ArgType::u32}}, Run::at_once, commands::settings_set_download_limit},
    };
    return table;
}

}  // namespace orvane
