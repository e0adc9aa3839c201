// Walks a screen with the Tab key, as a keyboard user does: every control it reaches, in which
// order, and whether the focus can be seen on it.
#pragma once

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/x_input.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::testing {

// The controls of the screen that take the keyboard: shown, sensitive and focusable, in tree order.
inline void collectFocusable(Gtk::Widget& widget, std::vector<Gtk::Widget*>& found) {
  if (!widget.get_visible() || !widget.get_child_visible() || !widget.is_sensitive()) return;
  if (widget.get_can_focus() && !dynamic_cast<Gtk::ScrolledWindow*>(&widget)) {
    found.push_back(&widget);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) collectFocusable(*child, found);
  }
}

struct FocusStep {
  Gtk::Widget* widget = nullptr;
  int x = 0, y = 0, width = 0, height = 0;  // in the window
  int changedPixels = 0;                    // around the control, against the moment before
};

// How many pixels of the window differ between two captures in the box (clipped to the window).
inline int differingPixels(GdkPixbuf* before, GdkPixbuf* after, int x, int y, int width, int height) {
  const int right = std::min(x + width, gdk_pixbuf_get_width(after));
  const int bottom = std::min(y + height, gdk_pixbuf_get_height(after));
  int count = 0;
  for (int py = std::max(0, y); py < bottom; ++py) {
    for (int px = std::max(0, x); px < right; ++px) count += pixelAt(before, px, py) != pixelAt(after, px, py);
  }
  return count;
}

// Presses Tab the given number of times with the pointer parked at (parkX, parkY) of the window,
// recording where the focus lands and how much of the control's look is the focus: the control is
// photographed focused, then with the window's focus taken away for a moment.
inline std::vector<FocusStep> walkWithTab(Gtk::Window& window, int parkX, int parkY, int presses) {
  pointTo(GTK_WIDGET(window.gobj()), parkX, parkY);
  // From nowhere, as in a window just opened: the first Tab takes the first control.
  window.unset_focus();
  runFor(std::chrono::milliseconds(200));
  std::vector<FocusStep> steps;
  for (int i = 0; i < presses; ++i) {
    pressKey(GDK_KEY_Tab);
    runFor(std::chrono::milliseconds(150));
    FocusStep step;
    step.widget = window.get_focus();
    if (step.widget) {
      step.widget->translate_coordinates(window, 0, 0, step.x, step.y);
      step.width = step.widget->get_allocated_width();
      step.height = step.widget->get_allocated_height();
      GdkPixbuf* focused = captureScreen(GTK_WIDGET(window.gobj()));
      window.unset_focus();
      runFor(std::chrono::milliseconds(100));
      GdkPixbuf* unfocused = captureScreen(GTK_WIDGET(window.gobj()));
      step.widget->grab_focus();
      runFor(std::chrono::milliseconds(100));
      // The ring may lie just outside the control (a switch's).
      step.changedPixels =
          differingPixels(focused, unfocused, step.x - 6, step.y - 6, step.width + 12, step.height + 12);
      g_object_unref(focused);
      g_object_unref(unfocused);
    }
    steps.push_back(step);
  }
  return steps;
}

// Tab reached every control once, in reading order (rows top to bottom, each left to right; a
// control that starts lower than the last one ended is a new row), with the focus visible.
inline void expectReadingOrderWithVisibleFocus(Gtk::Window& window, Gtk::Widget& screen, int parkX, int parkY,
                                               const std::string& name) {
  SCOPED_TRACE(name);
  std::vector<Gtk::Widget*> controls;
  collectFocusable(screen, controls);
  ASSERT_FALSE(controls.empty());
  // Where each control lies on the page before anything scrolls: the order is the page's.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::map<Gtk::Widget*, Box> onPage;
  for (Gtk::Widget* control : controls) {
    Box box;
    control->translate_coordinates(screen, 0, 0, box.x, box.y);
    box.width = control->get_allocated_width();
    box.height = control->get_allocated_height();
    onPage[control] = box;
  }
  const std::vector<FocusStep> steps = walkWithTab(window, parkX, parkY, static_cast<int>(controls.size()));
  std::vector<Gtk::Widget*> reached;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const FocusStep& step = steps[i];
    ASSERT_NE(step.widget, nullptr) << "Tab " << i + 1 << " left the focus nowhere";
    reached.push_back(step.widget);
    EXPECT_GT(step.changedPixels, (step.width + step.height) / 2)
        << "no visible focus on control " << i + 1 << " at " << step.x << "," << step.y;
    if (i == 0 || !onPage.count(step.widget) || !onPage.count(steps[i - 1].widget)) continue;
    const Box here = onPage[step.widget];
    const Box last = onPage[steps[i - 1].widget];
    const bool sameRow = here.y < last.y + last.height && last.y < here.y + here.height;
    if (sameRow) {
      EXPECT_GT(here.x, last.x) << "control " << i + 1 << " comes before the one left of it";
    } else {
      EXPECT_GE(here.y, last.y) << "control " << i + 1 << " (" << G_OBJECT_TYPE_NAME(step.widget->gobj()) << " "
                                << step.widget->get_tooltip_text() << ") comes back up";
    }
  }
  std::vector<Gtk::Widget*> expected = controls;
  std::sort(expected.begin(), expected.end());
  std::sort(reached.begin(), reached.end());
  std::string missed;
  for (Gtk::Widget* control : expected) {
    if (!std::binary_search(reached.begin(), reached.end(), control)) {
      missed += std::string(" ") + G_OBJECT_TYPE_NAME(control->gobj()) + " \"" + control->get_tooltip_text() + "\"";
    }
  }
  EXPECT_EQ(reached, expected) << "Tab missed a control or reached one twice; missed:" << missed;
}

}  // namespace tessaron::testing
