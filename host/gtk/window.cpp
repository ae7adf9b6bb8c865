#include "gtk/window.h"

#include <iostream>

#include "base/json.h"
#include "gtk/keys.h"

namespace orvane::window {

namespace {

// An answer on its way back to one postMessage() of the page. The reply and the
// script context it belongs to are touched on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // `envelope` is the same {"ok": ...} / {"err": ...} the dev host answers,
    // as text: WebKit's conversion of objects between processes loses key order.
    void answer(const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

bool is_our_page(const char* uri) { return !file_path_of(uri).empty(); }

}  // namespace

LauncherWindow::LauncherWindow(WindowOptions options) : options_(std::move(options)) {
    // Ephemeral: the interface comes from memory and keeps nothing, so the
    // web view writes no cache, cookies or storage to the user's folders.
    context_ = webkit_web_context_new_ephemeral();
    register_scheme(context_, options_.files);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_command), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane", nullptr);
    g_signal_connect(content, "script-message-received::orvane_window", G_CALLBACK(on_window_request), this);
    webkit_user_content_manager_register_script_message_handler(content, "orvane_window");

    // No hardware acceleration: it costs about 80 MB and the interface does not need it.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,  //
        "enable-developer-extras", FALSE,                                          //
        "javascript-can-open-windows-automatically", FALSE,                       //
        "enable-back-forward-navigation-gestures", FALSE,                         //
        "enable-caret-browsing", FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Orvane");
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The interface asks for no camera, location or notification.
    g_signal_connect(view_, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    // The window's title follows the page's, which shows a running download's
    // percentage; "Orvane" whenever the page names none.
    g_signal_connect(view_, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto* self = static_cast<LauncherWindow*>(data);
                         if (!self->window_) return;
                         const char* title = webkit_web_view_get_title(view);
                         gtk_window_set_title(self->window_, title && *title ? title : "Orvane");
                     }),
                     this);
    // A crashed web process leaves a blank window; start the interface again.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
                         if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                         std::cerr << "orvane: the web process ended (" << static_cast<int>(reason)
                                   << "); reloading the interface\n";
                         webkit_web_view_reload(view);
                     }),
                     nullptr);

    options_.channel->attach(this);
}

LauncherWindow::~LauncherWindow() {
    options_.channel->detach(this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (loop_) g_main_loop_unref(loop_);
    g_object_unref(context_);
}

void LauncherWindow::disable_browser_features() {
    if (!window_ || !view_) return;
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[] { return TRUE; }), nullptr);
    g_signal_connect(view_, "print", G_CALLBACK(+[] { return TRUE; }), nullptr);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
}

void LauncherWindow::show() {
    const std::string uri = std::string(kOrigin) + "/" + options_.page;
    webkit_web_view_load_uri(view_, uri.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

int LauncherWindow::run() {
    if (quit_requested_) return exit_code_;
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    return exit_code_;
}

void LauncherWindow::quit(int code) {
    if (quit_requested_) return;  // the first request decides the code
    quit_requested_ = true;
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
}

void LauncherWindow::present() {
    if (window_) gtk_window_present(window_);
}

void LauncherWindow::deliver_event(const std::string& name, const std::string& payload_json) {
    if (!view_) return;
    // The payload is JSON text, which is a JavaScript literal as it stands.
    const std::string script = "window.dispatchEvent(new CustomEvent(\"orvane-event\",{detail:{event:" +
                               json::compact(Json(name)) + ",payload:" + payload_json + "}}));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean LauncherWindow::on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    // Owned by the main thread from here on: answered and freed there, so the
    // WebKit objects it holds are never released on a task's thread. The bridge
    // answers every call exactly once.
    auto* pending = new PendingReply(reply, jsc_value_get_context(value));
    // Every answer goes through the main loop, also for commands that answer at
    // once, so that it reaches the page after the events the command sent.
    auto send = [pending](std::string envelope) {
        post_to_main([pending, envelope = std::move(envelope)] {
            pending->answer(envelope);
            delete pending;
        });
    };

    // The page sends JSON text (see answer()).
    Json message;
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    try {
        message = json::parse(text ? text : "");
    } catch (const json::Error&) {
        message = nullptr;
    }
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        send(json::compact(Json{{"err", "invalid request: expected {\"cmd\": NAME, \"args\": {...}}"}}));
        return TRUE;
    }
    const Json args = message.contains("args") ? message["args"] : Json(nullptr);
    self->options_.bridge->invoke(message["cmd"].get<std::string>(), args,
                                  [send](Outcome outcome) { send(reply_text(outcome)); });
    return TRUE;
}

void LauncherWindow::on_window_request(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    Json message;
    try {
        message = json::parse(text ? text : "");
    } catch (const json::Error&) {
    }
    g_free(text);
    if (message.is_object() && message.value("op", "") == "drag") self->begin_drag();
}

void LauncherWindow::begin_drag() {
    // The page asks after its own mousedown; the press that caused it is the
    // last one GTK saw. Once the button is up there is nothing to follow.
    if (!window_ || !press_.held || press_.button != GDK_BUTTON_PRIMARY) return;
    press_.held = false;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                               static_cast<gint>(press_.y_root), press_.time);
}

gboolean LauncherWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        self->press_ = {true, event->button, event->x_root, event->y_root, event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
        self->press_.held = false;
    }
    return FALSE;  // the page still gets every click
}

gboolean LauncherWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    return is_browser_shortcut(event->keyval, static_cast<GdkModifierType>(event->state)) ? TRUE : FALSE;
}

gboolean LauncherWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The view shows our files only; links to the website open in the
            // browser through a command, never in the launcher.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_our_page(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void LauncherWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->quit(0);
}

}  // namespace orvane::window
