// The one place where the back end names its commands: name, argument keys,
// how it runs, handler. Both hosts dispatch through it.
#include "app/app_commands.h"
#include "app/bridge.h"
#include "settings/settings.h"

namespace orvane {

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"app_info", {}, Run::at_once, commands::app_info},
        {"open_website", {{"path", ArgType::string}}, Run::at_once, commands::open_website},
        {"settings_get", {}, Run::at_once, commands::settings_get},
        {"settings_set_download_limit", {{"mbps", ArgType::u32}}, Run::at_once, commands::settings_set_download_limit},
    };
    return table;
}

}  // namespace orvane
