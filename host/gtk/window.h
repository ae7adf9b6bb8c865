#pragma once
// The launcher window: a GTK window holding one web view that shows the
// embedded interface and carries its commands to the bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/bridge.h"
#include "gtk/channel.h"
#include "gtk/scheme.h"

namespace orvane::window {

inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 800;
inline constexpr int kMinWidth = 980;
inline constexpr int kMinHeight = 640;

struct WindowOptions {
    Bridge* bridge = nullptr;
    FileLookup files = nullptr;
    std::shared_ptr<WindowChannel> channel;
    // The page first shown, relative to the interface's root.
    std::string page = "index.html";
};

class LauncherWindow {
public:
    // Needs GTK initialised. Builds the window and its web view; shows nothing
    // and loads nothing yet.
    explicit LauncherWindow(WindowOptions options);
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Part of the setup step: no browser context menu, no browser shortcuts.
    void disable_browser_features();

    // Loads the page and shows the window.
    void show();
    // Runs the event loop until the window is closed (0) or quit() is called
    // (its code).
    int run();
    void quit(int code);

    // Brings the window to the front with the keyboard focus (another start of
    // the launcher asked for it).
    void present();

    // Main thread only: hands an event to the page's listeners.
    void deliver_event(const std::string& name, const std::string& payload_json);

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

private:
    static gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_window_request(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    void begin_drag();

    WindowOptions options_;
    WebKitWebContext* context_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
    bool quit_requested_ = false;

    // The last press of a mouse button on the web view, for a drag the page asks for.
    struct Press {
        bool held = false;
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    } press_;
};

}  // namespace orvane::window
