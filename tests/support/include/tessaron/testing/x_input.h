// Real X input for window tests (XTest on the test's X server), as a user's mouse and keyboard give it.
#pragma once

#include <gtk/gtk.h>

namespace tessaron::testing {

// Moves the pointer to (x, y) of the widget, pressing nothing.
void pointTo(GtkWidget* widget, int x, int y);
// Moves the pointer to (x, y) of the widget and presses and releases the button; double = two clicks.
void clickAt(GtkWidget* widget, int x, int y, unsigned button = 1);
void doubleClickAt(GtkWidget* widget, int x, int y);
// Drags with button 1 from (x0, y0) to (x1, y1) of the widget in the given number of moves.
void dragWithin(GtkWidget* widget, int x0, int y0, int x1, int y1, int steps = 8);
// Presses and releases a key (a keysym such as GDK_KEY_Escape) with modifiers held (GDK_CONTROL_MASK,
// GDK_MOD1_MASK, GDK_SHIFT_MASK). The key goes to the window with the X input focus (the window under
// the pointer on a server without a window manager).
void pressKey(unsigned keysym, unsigned modifiers = 0);

}  // namespace tessaron::testing
