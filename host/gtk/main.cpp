// orvane: the launcher. It takes no command-line arguments and reads no
// environment variables of its own; everything comes from the build.
#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/bridge.h"
#include "app/product_config.h"
#include "app/setup.h"
#include "base/identity.h"
#include "core/core.h"
#include "gtk/handover.h"
#include "gtk/window.h"
#include "platform/data_lock.h"
#include "platform/platform.h"
#include "platform/process_end.h"
#include "platform/secret_store.h"

namespace orvane {
const EmbeddedFile* orvane_ui_find(std::string_view path);
}

using namespace orvane;

namespace {

[[noreturn]] void fatal(const std::string& what) {
    std::cerr << what << std::endl;
    std::_Exit(1);
}

// The setup step: the stored download limit goes to the throttle, and the web
// view loses its context menu and browser shortcuts.
void setup_step(Core& core, window::LauncherWindow& launcher) {
    setup(core);
    launcher.disable_browser_features();
}

// This user's launcher already works on `data_dir`: a window comes to the
// front instead, anything else is named. Ends the process.
[[noreturn]] void hand_over(const std::filesystem::path& data_dir, const std::string& holder) {
    if (holder != "devhost" && window::ask_to_present(data_dir, std::chrono::seconds(5)))
        platform::end_process_now(0);
    const std::string who = holder == "devhost" ? "orvane-devhost" : "another Orvane launcher";
    fatal("Orvane cannot start: its data folder " + data_dir.string() + " is in use by " + who + ".");
}

int run() {
    AppConfig config = product_config();
    // One launcher per user and data folder, held until the process ends.
    std::unique_ptr<platform::DataFolderLock> lock;
    std::unique_ptr<window::Presence> presence;
    if (!config.data_dir.empty()) {
        platform::DataFolderClaim claim;
        try {
            claim = platform::claim_data_folder(config.data_dir, "window");
        } catch (const std::exception& e) {
            // Not knowing whether another launcher works on the folder, this
            // one does not: two windows on one folder would race on its files.
            fatal("Orvane cannot start: its data folder " + config.data_dir.string() + " cannot be locked (" +
                  e.what() + ").");
        }
        if (!claim.lock) hand_over(config.data_dir, claim.holder);
        lock = std::move(claim.lock);
        try {
            presence = std::make_unique<window::Presence>(config.data_dir);
        } catch (const std::exception& e) {
            // The folder is ours: this window still works, only a second start
            // cannot bring it to the front.
            std::cerr << "orvane: " << e.what() << std::endl;
        }
    }

    auto channel = std::make_shared<window::WindowChannel>();
    // The session token lives in the system keyring.
    auto credentials = platform::make_system_credential_store();
    // 1. The URL opener (with the rest of the platform).
    platform::Platform platform = platform::system_platform(credentials, channel, channel);
    // 2. The shared state, living until the process ends.
    Core core(std::move(config), std::move(platform));
    // 3. The command bridge over the whole command table.
    Bridge bridge(core);
    // 4 and 5. The window and its web view over the built-in interface, then the setup step.
    g_set_prgname(std::string(kIdentifier).c_str());
    g_set_application_name(std::string(kProductName).c_str());
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    window::LauncherWindow launcher({&bridge, orvane_ui_find, channel});
    try {
        setup_step(core, launcher);
    } catch (const std::exception& e) {
        fatal(std::string("Failed to setup app: ") + e.what());
    }
    launcher.show();
    if (presence) presence->attach([&launcher] { launcher.present(); });
    const int code = launcher.run();

    // Nothing is done at exit: what must survive is already on disk, and work
    // still running (a download, a verification) is dropped rather than awaited.
    platform::end_process_now(code);
}

}  // namespace

int main() {
    // A couple of malloc arenas hold this process's work (a thread per job) and
    // the web engine's helpers in less resident memory than one per thread
    // group; the web processes started later inherit the setting.
    mallopt(M_ARENA_MAX, 2);
    setenv("MALLOC_ARENA_MAX", "2", 0);
    // The interface is a few hundred lines of rendering driven by events a few
    // times a second: the script interpreter keeps up with it, and leaving the
    // compilers out keeps about 10 MB of the web process off the memory.
    setenv("JSC_useJIT", "0", 0);
    try {
        return run();
    } catch (const std::exception& e) {
        fatal(std::string("error while running Orvane: ") + e.what());
    }
}
