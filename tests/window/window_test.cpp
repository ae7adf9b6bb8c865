// The launcher window with a probe page: commands and events cross the real
// WebKit message channel under a private Xvfb display.
#include <gtest/gtest.h>

#if ORVANE_HAVE_WINDOW

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "base/identity.h"
#include "base/user_error.h"
#include "gtk/handover.h"
#include "gtk/keys.h"
#include "gtk/scheme.h"
#include "gtk/window.h"
#include "host_common/content.h"
#include "platform/data_lock.h"
#include "platform/memory/memory_credentials.h"
#include "support/fakes.h"

extern char** environ;

namespace orvane {
const EmbeddedFile* orvane_window_test_page_find(std::string_view path);
const EmbeddedFile* orvane_window_test_shipped_find(std::string_view path);
}  // namespace orvane

namespace orvane::window {
namespace {

// ---- a private X server for the whole test program ----

class Xvfb : public ::testing::Environment {
public:
    // Starts the server once; empty when the test must be skipped, else "".
    static std::string ensure() {
        static std::string why = start();
        return why;
    }
    // Holds the user folders (XDG_DATA_HOME and friends, not created) every window of this program sees.
    static std::filesystem::path user_folders() { return home_; }

    void TearDown() override {
        if (!home_.empty()) std::filesystem::remove_all(home_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    static inline pid_t pid_ = -1;
    static inline std::filesystem::path home_;

    static std::string start() {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return "Xvfb is not installed";
        }
        pid_ = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return "Xvfb did not start";
        char home[] = "/tmp/orvane-window-test-XXXXXX";
        if (!mkdtemp(home)) return "no temporary folder";
        home_ = home;
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("DISPLAY", (":" + number).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open the Xvfb display";
        return "";
    }
};
[[maybe_unused]] auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

// ---- the commands the probe page calls ----

std::thread::id g_main_thread;
Json g_report;

Json echo(Core&, const Json& args) {
    return Json{{"text", arg_string(args, "text")}, {"on_main", std::this_thread::get_id() == g_main_thread}};
}
Json fail(Core&, const Json&) { throw UserError(ErrorCode::busy, "Wait for the download to finish."); }
Json needs_slug(Core&, const Json&) { return nullptr; }
Json later(Core& core, const Json& args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return echo(core, args);
}
// Sends from the task's own thread, as downloads do.
Json emit(Core& core, const Json& args) {
    const auto count = arg_u32(args, "count");
    for (std::uint32_t i = 0; i < count; ++i) core.emit("test-event", Json{{"n", i}, {"text", "é \u2028 \"q\""}});
    core.emit("other-event", Json{{"after", count}});
    return count;
}
Json report(Core& core, const Json& args) {
    g_report = args.value("results", Json());
    core.platform.exit->request_exit(7);
    return nullptr;
}

const std::vector<Command>& probe_commands() {
    static const std::vector<Command> table = {
        {"echo", {{"text", ArgType::string}}, Run::at_once, echo},
        {"fail", {}, Run::at_once, fail},
        {"needs_slug", {{"slug", ArgType::string}}, Run::at_once, needs_slug},
        {"later", {{"text", ArgType::string}}, Run::background, later},
        {"emit", {{"count", ArgType::u32}}, Run::background, emit},
        {"report", {}, Run::at_once, report},
    };
    return table;
}

const EmbeddedFile* probe_files(std::string_view path) {
    if (path == "transport.js") return orvane_window_test_shipped_find(path);
    return orvane_window_test_page_find(path);
}

// Ends a window's loop with -1 if it is still running after `seconds`, so that
// a page that never answers fails the test instead of hanging the suite.
class Deadline {
public:
    Deadline(LauncherWindow& window, unsigned seconds)
        : id_(g_timeout_add_seconds(seconds, [](gpointer w) {
              static_cast<LauncherWindow*>(w)->quit(-1);
              return G_SOURCE_REMOVE;
          }, &window)) {}
    ~Deadline() { g_source_remove(id_); }

private:
    guint id_;
};

// ---- the probe run ----

TEST(LauncherWindow, ProbePageRoundTripsCommandsAndEvents) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    g_main_thread = std::this_thread::get_id();
    orvane::testing::TempDir dir;
    AppConfig config;
    config.website = "https://orvane.example";
    config.data_dir = dir.path();
    auto channel = std::make_shared<WindowChannel>();
    Core core(config, platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), channel, channel));
    Bridge bridge(core, probe_commands());

    LauncherWindow window({&bridge, probe_files, channel});
    window.disable_browser_features();
    window.show();
    const int code = [&] {
        Deadline deadline(window, 60);
        return window.run();
    }();
    core.tasks.wait_idle();

    ASSERT_EQ(code, 7) << "the page did not report (timed out); last report: " << g_report.dump();
    const Json& r = g_report;
    SCOPED_TRACE(r.dump(2));
    ASSERT_FALSE(r.contains("crashed"));

    EXPECT_EQ(r["host"], "window");
    EXPECT_EQ(r["location"], "orvane://app/index.html");

    // Results arrive unchanged, through JSON with quotes, backslashes and U+2028;
    // at-once commands run on the main thread, background ones elsewhere.
    EXPECT_EQ(r["echo"], (Json{{"value", {{"text", "quote \" backslash \\ é ✓ \u2028 end"}, {"on_main", true}}}}));
    EXPECT_EQ(r["later"], (Json{{"value", {{"text", "from a task"}, {"on_main", false}}}}));
    EXPECT_EQ(r["overlap"], (Json::array({Json{{"value", {{"text", "slow"}, {"on_main", false}}}},
                                          Json{{"value", {{"text", "quick"}, {"on_main", true}}}}})));

    // A command's failure is a {code, message} object; the bridge's own refusals are text.
    EXPECT_EQ(r["fail"], (Json{{"error", {{"code", "busy"}, {"message", "Wait for the download to finish."}}}}));
    ASSERT_TRUE(r["unknown"]["error"].is_string());
    EXPECT_NE(r["unknown"]["error"].get<std::string>().find("no_such_command"), std::string::npos);
    ASSERT_TRUE(r["missing"]["error"].is_string());
    EXPECT_NE(r["missing"]["error"].get<std::string>().find("slug"), std::string::npos);

    // Events from a task thread arrive in order, only to their own listeners,
    // and no longer once unlistened.
    Json expected_events = Json::array();
    for (int i = 0; i < 3; ++i) expected_events.push_back(Json{{"n", i}, {"text", "é \u2028 \"q\""}});
    EXPECT_EQ(r["emit"], (Json{{"value", 3}}));
    EXPECT_EQ(r["events"], expected_events);
    EXPECT_EQ(r["other_events"], (Json::array({Json{{"after", 3}}, Json{{"after", 2}}})));
    EXPECT_EQ(r["events_after_unlisten"], 3);

    // The files come with the policy, and the policy is enforced: the inline script did not run.
    EXPECT_EQ(r["page_headers"]["status"], 200);
    EXPECT_EQ(r["page_headers"]["csp"], std::string(orvane::host_common::kContentSecurityPolicy));
    EXPECT_EQ(r["page_headers"]["type"], "text/html; charset=utf-8");
    EXPECT_EQ(r["missing_file_status"], 404);
    EXPECT_EQ(r["inline_ran"], false);

    // What the window manager is told: title, size, and the floor it may not shrink below.
    // The title is the page's own (the interface puts a running download's
    // percentage in it), here the probe page's.
    EXPECT_STREQ(gtk_window_get_title(window.gtk_window()), "window probe");
    int width = 0, height = 0;
    gtk_window_get_size(window.gtk_window(), &width, &height);
    EXPECT_EQ(width, kDefaultWidth);
    EXPECT_EQ(height, kDefaultHeight);
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))),
                                  &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, kMinWidth);
    EXPECT_EQ(hints.min_height, kMinHeight);

    // The web view keeps nothing: no cache, cookie or storage file in the user's
    // folders, and nothing in the launcher's data folder either.
    // (GTK's settings cache and the software renderer's shader cache may appear;
    // web content keeps its data in a folder named after the program.)
    const std::string program = g_get_prgname();
    for (const char* kind : {"data", "cache", "config"}) {
        const auto folder = Xvfb::user_folders() / kind / program;
        EXPECT_FALSE(std::filesystem::exists(folder)) << "written by the web view: " << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(Xvfb::user_folders() / "data")) << "the window wrote user data";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// An exit request from a task thread ends the loop with its code.
TEST(LauncherWindow, ExitRequestFromAnotherThreadEndsTheLoop) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    auto channel = std::make_shared<WindowChannel>();
    AppConfig config;
    config.website = "https://orvane.example";
    Core core(config, platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), channel, channel));
    Bridge bridge(core, probe_commands());
    LauncherWindow window({&bridge, probe_files, channel, "no-such-page.html"});
    std::thread sender([&] { channel->request_exit(3); });
    sender.join();
    Deadline deadline(window, 20);
    EXPECT_EQ(window.run(), 3);
}

// Closing the window (what the window manager's close button asks) ends the loop with 0.
TEST(LauncherWindow, ClosingTheWindowEndsTheLoopWithZero) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    auto channel = std::make_shared<WindowChannel>();
    AppConfig config;
    config.website = "https://orvane.example";
    Core core(config, platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), channel, channel));
    Bridge bridge(core, probe_commands());
    LauncherWindow window({&bridge, probe_files, channel, "no-such-page.html"});
    window.show();
    g_idle_add([](gpointer w) {
        gtk_window_close(static_cast<GtkWindow*>(w));
        return G_SOURCE_REMOVE;
    }, window.gtk_window());
    Deadline deadline(window, 20);
    EXPECT_EQ(window.run(), 0);
    EXPECT_EQ(window.gtk_window(), nullptr);
}

// Runs the main loop until `done` holds or `seconds` pass.
template <class Done>
bool pump_until(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

bool menu_shown() {
    GList* all = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* w = all; w; w = w->next)
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            shown = true;
    g_list_free(all);
    return shown;
}

// A real right click (through the X server) reaches the page but opens no menu.
TEST(LauncherWindow, RightClickOpensNoBrowserMenu) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    gchar* xdotool = g_find_program_in_path("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
    auto channel = std::make_shared<WindowChannel>();
    AppConfig config;
    config.website = "https://orvane.example";
    Core core(config, platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), channel, channel));
    Bridge bridge(core, probe_commands());
    LauncherWindow window({&bridge, probe_files, channel, "plain.html"});
    window.disable_browser_features();
    window.show();
    auto title = [&] {
        const char* t = webkit_web_view_get_title(window.web_view());
        return std::string(t ? t : "");
    };
    ASSERT_TRUE(pump_until([&] { return title() == "ready"; }, 20)) << "page not loaded: " << title();

    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())));
    const std::string command = std::string(xdotool) + " mousemove --window " + std::to_string(xid) +
                                " 300 300 click 3";
    g_free(xdotool);
    gint status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0);

    ASSERT_TRUE(pump_until([&] { return title() == "contextmenu 1"; }, 10)) << "the click never arrived: " << title();
    pump_until([] { return menu_shown(); }, 1.0);  // give a menu the time to appear
    EXPECT_FALSE(menu_shown());
}

// ---- one launcher per user and data folder ----

struct Finished {
    std::optional<int> code;  // nullopt: still running after the limit (then killed)
    std::string err;
};

// Starts the real launcher program with `data_home` as its XDG_DATA_HOME;
// its standard error goes to `err_fd`. `prefix` runs it through another
// program (setpriv, to start it as another user).
pid_t spawn_launcher(const std::filesystem::path& data_home, int err_fd, std::vector<std::string> prefix = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ORVANE_WINDOW_PROGRAM;
    prefix.push_back(program);
    std::vector<char*> argv;
    for (auto& a : prefix) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, prefix.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// The real launcher program with `data_home` as its XDG_DATA_HOME, run to its
// end (or for 20 s); the main loop keeps running meanwhile, so that this
// process can answer it.
Finished start_launcher(const std::filesystem::path& data_home, std::vector<std::string> prefix = {}) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = spawn_launcher(data_home, err[1], std::move(prefix));
    close(err[1]);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    Finished f;
    int status = 0;
    bool reaped = false;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) f.err.append(buf, static_cast<std::size_t>(n));
    };
    const bool ended = pump_until(
        [&] {
            drain();
            return reaped || (reaped = waitpid(pid, &status, WNOHANG) == pid);
        },
        20);
    if (ended) {
        f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    drain();
    close(err[0]);
    return f;
}

// A second start while a window holds the data folder brings that window to
// the front and ends; while a dev host holds it, it says so and ends.
TEST(SingleLauncher, ASecondStartHandsOverToTheWindowOrNamesTheHolder) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    testing::TempDir dir;
    const auto data_home = dir.path() / "share";
    const auto data = data_home / std::string(kIdentifier);
    {
        SCOPED_TRACE("held by a window");
        auto claim = platform::claim_data_folder(data, "window");
        ASSERT_TRUE(claim.lock);
        Presence presence(data);
        auto channel = std::make_shared<WindowChannel>();
        AppConfig config;
        config.website = "https://orvane.example";
        Core core(config, platform::system_platform(std::make_shared<platform::MemoryCredentialStore>(), channel, channel));
        Bridge bridge(core, probe_commands());
        LauncherWindow window({&bridge, probe_files, channel, "no-such-page.html"});
        window.show();
        // Another window has the keyboard, as when the launcher is behind other programs.
        GtkWindow* other = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(other));
        gtk_window_present(other);
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(other); }, 10));
        ASSERT_FALSE(gtk_window_is_active(window.gtk_window()));

        int asked = 0;
        presence.attach([&] {
            ++asked;
            window.present();
        });
        const Finished second = start_launcher(data_home);
        ASSERT_TRUE(second.code) << "the second start is still running";
        EXPECT_EQ(*second.code, 0) << second.err;
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(window.gtk_window()); }, 10))
            << "the first window did not come to the front";
        gtk_widget_destroy(GTK_WIDGET(other));
    }
    {
        SCOPED_TRACE("held by a dev host");
        auto claim = platform::claim_data_folder(data, "devhost");
        ASSERT_TRUE(claim.lock);
        const Finished second = start_launcher(data_home);
        ASSERT_TRUE(second.code) << "the second start is still running";
        EXPECT_EQ(*second.code, 1);
        EXPECT_NE(second.err.find(data.string()), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("orvane-devhost"), std::string::npos) << second.err;
    }
}

// A data folder that cannot be locked is never worked on by a second window:
// the launcher names the folder and why, and ends without opening one.
TEST(SingleLauncher, AFolderThatCannotBeLockedOpensNoWindow) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;  // given the lock file's path
        const char* reason;                                      // part of what the launcher says
    };
    const Case cases[] = {
        {"a folder in the lock file's place", [](const auto& p) { std::filesystem::create_directories(p / "x"); },
         "directory"},
        {"a link in the lock file's place", [](const auto& p) { std::filesystem::create_symlink("/nowhere", p); },
         "link"},
        {"a pipe in the lock file's place", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto data_home = dir.path() / "share";
        const auto data = data_home / std::string(kIdentifier);
        std::filesystem::create_directories(data);
        c.make(data / platform::kDataLockName);
        const Finished second = start_launcher(data_home);
        ASSERT_TRUE(second.code) << "the launcher opened its window anyway";
        EXPECT_EQ(*second.code, 1);
        EXPECT_NE(second.err.find(data.string()), std::string::npos) << second.err;
        EXPECT_NE(second.err.find(c.reason), std::string::npos) << second.err;
        EXPECT_FALSE(std::filesystem::exists(data / "launcher.sock")) << "it listened for other starts";
    }
    // A lock file left by a start with other rights; as root, which opens
    // anything, the launcher is started as another user instead.
    SCOPED_TRACE("a lock file of other rights");
    namespace fs = std::filesystem;
    testing::TempDir dir;
    const auto data_home = dir.path() / "share";
    const auto data = data_home / std::string(kIdentifier);
    fs::create_directories(data);
    for (const auto& d : {dir.path(), data_home, data}) fs::permissions(d, fs::perms::all);
    { std::ofstream(data / platform::kDataLockName) << "window\n"; }
    const bool root = geteuid() == 0;
    fs::permissions(data / platform::kDataLockName,
                    root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    std::vector<std::string> prefix;
    if (root) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const Finished run = start_launcher(data_home, prefix);
    ASSERT_TRUE(run.code) << "the launcher opened its window anyway";
    EXPECT_EQ(*run.code, 1);
    EXPECT_NE(run.err.find(data.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

// Connects to the window's hand-over socket in `data`; -1 until it is there.
int connect_handover(const std::filesystem::path& data) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (data / "launcher.sock").string();
    if (fd < 0 || path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Asks the window in `data` to come to the front, closing its own side after
// asking; the answer it read within `limit`.
std::string ask_present(const std::filesystem::path& data, std::chrono::milliseconds limit) {
    const int fd = connect_handover(data);
    if (fd < 0) return "";
    std::string answer;
    if (send(fd, "present\n", 8, MSG_NOSIGNAL) == 8) {
        shutdown(fd, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[16];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// Peers on the hand-over socket that say nothing hold nothing up, and one
// that closes its side after asking still hears the answer.
TEST(SingleLauncher, SilentPeersOnTheHandOverSocketHoldNothingUp) {
    if (auto why = Xvfb::ensure(); !why.empty()) GTEST_SKIP() << why;
    testing::TempDir dir;
    const auto data_home = dir.path() / "share";
    const auto data = data_home / std::string(kIdentifier);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn_launcher(data_home, devnull);
    close(devnull);
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaped{pid};
    // The window is up and answers (however long its start takes).
    bool up = false;
    for (int i = 0; i < 60 && !up; ++i) {
        up = ask_present(data, std::chrono::seconds(1)) == "ok\n";
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(up) << "the window never answered on launcher.sock";

    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(connect_handover(data));
    for (int fd : silent) ASSERT_GE(fd, 0);
    // Eight peers held for half a second each would take four.
    EXPECT_EQ(ask_present(data, std::chrono::seconds(2)), "ok\n") << "no answer within 2 s behind eight silent peers";
    for (int fd : silent) close(fd);
}

}  // namespace
}  // namespace orvane::window

#endif  // ORVANE_HAVE_WINDOW

namespace orvane::window {
#if ORVANE_HAVE_WINDOW
namespace {

// Which keys the window takes from the web view. The editing keys matter as much
// as the browser ones: swallowing Ctrl+C or Ctrl+V would break every text field.
TEST(BrowserShortcuts, SwallowsBrowserKeysAndKeepsEditingKeys) {
    struct Case {
        const char* name;
        guint key;
        guint mods;
        bool swallowed;
    };
    const guint C = GDK_CONTROL_MASK, S = GDK_SHIFT_MASK, A = GDK_MOD1_MASK, Caps = GDK_LOCK_MASK;
    const Case cases[] = {
        {"F5 reload", GDK_KEY_F5, 0, true},
        {"Ctrl+R reload", GDK_KEY_r, C, true},
        {"Ctrl+Shift+R reload", GDK_KEY_R, C | S, true},
        {"Ctrl+R with Caps Lock", GDK_KEY_R, C | Caps, true},
        {"Ctrl+F find", GDK_KEY_f, C, true},
        {"Ctrl+G find next", GDK_KEY_g, C, true},
        {"Ctrl+P print", GDK_KEY_p, C, true},
        {"Ctrl+Shift+I inspector", GDK_KEY_I, C | S, true},
        {"F12 inspector", GDK_KEY_F12, 0, true},
        {"Ctrl+U source", GDK_KEY_u, C, true},
        {"Ctrl+plus zoom", GDK_KEY_plus, C, true},
        {"Alt+Left back", GDK_KEY_Left, A, true},
        {"F7 caret browsing", GDK_KEY_F7, 0, true},
        {"Ctrl+C copy", GDK_KEY_c, C, false},
        {"Ctrl+V paste", GDK_KEY_v, C, false},
        {"Ctrl+X cut", GDK_KEY_x, C, false},
        {"Ctrl+A select all", GDK_KEY_a, C, false},
        {"Ctrl+Z undo", GDK_KEY_z, C, false},
        {"Ctrl+I (not the inspector)", GDK_KEY_i, C, false},
        {"plain r", GDK_KEY_r, 0, false},
        {"Shift+F (a capital letter)", GDK_KEY_F, S, false},
        {"Left", GDK_KEY_Left, 0, false},
        {"Ctrl+Left word jump", GDK_KEY_Left, C, false},
        {"BackSpace", GDK_KEY_BackSpace, 0, false},
        {"Tab", GDK_KEY_Tab, 0, false},
        {"Escape", GDK_KEY_Escape, 0, false},
        {"Return", GDK_KEY_Return, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_browser_shortcut(c.key, static_cast<GdkModifierType>(c.mods)), c.swallowed) << c.name;
}

// The scheme serves plain relative names of our files and nothing else.
TEST(InterfaceScheme, MapsOnlyOurOwnFileNames) {
    struct Case {
        const char* uri;
        const char* path;
    };
    const Case cases[] = {
        {"orvane://app/index.html", "index.html"},
        {"orvane://app/", "index.html"},
        {"orvane://app", "index.html"},
        {"orvane://app/assets/app.js", "assets/app.js"},
        {"orvane://app/index.html?x=1#top", "index.html"},
        {"orvane://app/my%20file.css", "my file.css"},
        {"ORVANE://APP/index.html", "index.html"},
        {"orvane://other/index.html", ""},
        {"orvane://app:8080/index.html", ""},
        {"orvane://user@app/index.html", ""},
        {"https://app/index.html", ""},
        // Dot segments, escaped or not, resolve inside the root and never above it.
        {"orvane://app/%2e%2e/secret", "secret"},
        {"orvane://app/../../etc/passwd", "etc/passwd"},
        {"orvane://app/a/%2E/b", "a/b"},
        {"orvane://app/a//b", ""},
        {"orvane://app/a%5cb", ""},
        {"orvane://app/a%00b", ""},
        {"not a uri", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(file_path_of(c.uri), c.path) << c.uri;
}

}  // namespace
#else
TEST(LauncherWindow, NeedsWebKitGtk) { GTEST_SKIP() << "built without webkit2gtk-4.1"; }
#endif
}  // namespace orvane::window
