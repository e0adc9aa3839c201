/*
 * Turns widget coordinates and keysyms into XTest events, which the X server treats like input
 * from real devices. Most steps end in settle(), which flushes them to the server and turns the
 * main loop for 60 ms, so handlers have run by the time a function returns. The widget's toplevel
 * must be realized, since its window gives the position on the screen.
 */
#include "tessaron/testing/x_input.h"

// GoogleTest before Xlib, whose macros (None, Bool, ...) break its headers.
#include "tessaron/testing/async_test.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <vector>

namespace tessaron::testing {

namespace {

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Lets the server deliver what was sent and the loop dispatch it.
void settle() {
  XSync(xDisplay(), False);
  runFor(std::chrono::milliseconds(60));
}

void moveTo(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  // From widget to toplevel to screen: for a widget at (10, 40) in a window at (200, 100), the
  // point (5, 5) becomes (215, 145).
  int topX = x, topY = y;
  gtk_widget_translate_coordinates(widget, top, x, y, &topX, &topY);
  int originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
  XTestFakeMotionEvent(xDisplay(), -1, originX + topX, originY + topY, CurrentTime);
  settle();
}

void button(unsigned number, bool down) {
  XTestFakeButtonEvent(xDisplay(), number, down ? True : False, CurrentTime);
  settle();
}

}  // namespace

void pointTo(GtkWidget* widget, int x, int y) { moveTo(widget, x, y); }

void clickAt(GtkWidget* widget, int x, int y, unsigned number) {
  moveTo(widget, x, y);
  // Press and release settle separately, so the press is handled before the release arrives.
  button(number, true);
  button(number, false);
}

void doubleClickAt(GtkWidget* widget, int x, int y) {
  moveTo(widget, x, y);
  // No settling between the clicks, which keeps them well within the double-click time.
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(xDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xDisplay(), 1, False, CurrentTime);
  }
  settle();
}

void dragWithin(GtkWidget* widget, int x0, int y0, int x1, int y1, int steps) {
  moveTo(widget, x0, y0);
  button(1, true);
  // Multiplied before dividing, so whole-number rounding does not add up: 0 to 100 in 8 steps
  // gives 12, 25, 37 and so on, and the last move lands exactly on the end point.
  for (int i = 1; i <= steps; ++i) moveTo(widget, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  button(1, false);
}

void pressKey(unsigned keysym, unsigned modifiers) {
  std::vector<KeyCode> held;
  if (modifiers & GDK_CONTROL_MASK) held.push_back(XKeysymToKeycode(xDisplay(), GDK_KEY_Control_L));
  if (modifiers & GDK_MOD1_MASK) held.push_back(XKeysymToKeycode(xDisplay(), GDK_KEY_Alt_L));
  if (modifiers & GDK_SHIFT_MASK) held.push_back(XKeysymToKeycode(xDisplay(), GDK_KEY_Shift_L));
  for (KeyCode code : held) XTestFakeKeyEvent(xDisplay(), code, True, CurrentTime);
  // A key code names a physical key, not a character, so a keysym that needs Shift must come with
  // GDK_SHIFT_MASK.
  const KeyCode code = XKeysymToKeycode(xDisplay(), keysym);
  XTestFakeKeyEvent(xDisplay(), code, True, CurrentTime);
  XTestFakeKeyEvent(xDisplay(), code, False, CurrentTime);
  // Released in reverse order, after the key itself, so that no modifier stays down for later
  // input.
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(xDisplay(), *it, False, CurrentTime);
  settle();
}

}  // namespace tessaron::testing
