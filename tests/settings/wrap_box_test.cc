// The wrapping row of the set-up section's actions.
#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include "presentation/views/wrap_box.h"
#include "settings_test_support.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

// The tests run in the window that SettingsWindowTest supplies.
class Wrapping : public SettingsWindowTest {};

TEST_F(Wrapping, ChildrenKeepTheirWidthsAndWrapOnlyWhenTheNextDoesNotFit) {
  // The first argument is the gap between children on a line, the second the gap between lines;
  // the positions below follow from both.
  WrapBox* box = Gtk::manage(new WrapBox(10, 8));
  Gtk::Button* buttons[3];
  for (auto*& button : buttons) {
    button = Gtk::manage(new Gtk::Button("Refresh status"));
    box->add(*button);
  }
  buttons[1]->set_size_request(-1, 60);  // a taller one: the line centres the others on it
  showInWindow(*box, 800, 200);
  const int width = buttons[0]->get_allocated_width();
  EXPECT_LT(3 * width + 20, 800);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buttons[i]->get_allocation().get_x(), i * (width + 10));
  EXPECT_EQ(buttons[1]->get_allocation().get_y(), 0);
  EXPECT_EQ(buttons[0]->get_allocation().get_y(), (60 - buttons[0]->get_allocated_height()) / 2);

  // Two buttons and their gap need 2 * width + 10, which leaves 5 pixels over, so only the third
  // one wraps.
  window->resize(2 * width + 15, 200);
  ASSERT_TRUE(runUntil([&] { return buttons[2]->get_allocation().get_x() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(buttons[2]->get_allocation().get_y(), 60 + 8);

  buttons[1]->hide();  // hidden children take no room
  // Without the middle button two widths and one gap fit again, so the last button returns to the
  // first line.
  ASSERT_TRUE(runUntil([&] { return buttons[2]->get_allocation().get_x() == width + 10; }, std::chrono::seconds(5)));
  EXPECT_EQ(buttons[2]->get_allocation().get_y(), 0);
}

}  // namespace
}  // namespace tessaron::testing
