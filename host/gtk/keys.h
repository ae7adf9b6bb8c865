#pragma once
// The web view's browser shortcuts that make no sense in the launcher: the
// window swallows them before the web view sees them.
#include <gdk/gdk.h>

namespace orvane::window {

// True for reload, find, print, view source, save, zoom, caret browsing and the
// inspector; false for everything a user types or edits with (copy, paste,
// undo, select all, arrows, Tab, Escape, plain letters).
bool is_browser_shortcut(guint keyval, GdkModifierType state);

}  // namespace orvane::window
