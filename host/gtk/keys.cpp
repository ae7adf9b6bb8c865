#include "gtk/keys.h"

#include <gdk/gdkkeysyms.h>

namespace orvane::window {

bool is_browser_shortcut(guint keyval, GdkModifierType state) {
    // Lock keys (Caps, Num) and mouse buttons held during the press must not
    // change the answer.
    const auto mods = static_cast<GdkModifierType>(state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK));
    const bool ctrl = mods & GDK_CONTROL_MASK;
    const bool shift = mods & GDK_SHIFT_MASK;
    const guint key = gdk_keyval_to_lower(keyval);

    switch (key) {
        case GDK_KEY_F5:         // reload
        case GDK_KEY_F7:         // caret browsing
        case GDK_KEY_F12:        // inspector
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Find:
        case GDK_KEY_Print:
            return true;
        case GDK_KEY_Left:  // Alt+Left/Right: history navigation
        case GDK_KEY_Right:
            return (mods & GDK_MOD1_MASK) != 0;
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
            return true;
        default:
            break;
    }
    if (!ctrl) return false;
    switch (key) {
        case GDK_KEY_r:  // reload (Ctrl+Shift+R too)
        case GDK_KEY_f:  // find
        case GDK_KEY_g:  // find next / previous
        case GDK_KEY_p:  // print
        case GDK_KEY_s:  // save page
        case GDK_KEY_u:  // view source
        case GDK_KEY_o:  // open file
        case GDK_KEY_n:  // new window
        case GDK_KEY_t:  // new tab
        case GDK_KEY_w:  // close tab
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            return true;
        case GDK_KEY_i:  // inspector (Ctrl+Shift+I); Ctrl+I stays for editing
        case GDK_KEY_j:  // console
        case GDK_KEY_c:  // element picker (Ctrl+Shift+C); Ctrl+C is copy
            return shift;
        default:
            return false;
    }
}

}  // namespace orvane::window
