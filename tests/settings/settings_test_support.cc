/*
 * Reads label texts out of a widget tree, answers virtual camera calls from a script the test
 * owns, and puts a widget into a real window. The service consults the script on each call, so a
 * test can change answers between calls and read the counters afterwards. SetUp() has to run
 * before showInWindow(), and TearDown() drops the window while theme, clock and bars still exist.
 */
#include "settings_test_support.h"

#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

// Depth first in child order, which gives the reading order the expected lists rely on. A hidden
// container cuts off its whole subtree.
void collectVisible(Gtk::Widget& widget, std::vector<std::string>& texts) {
  if (!widget.get_visible()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) collectVisible(*child, texts);
  }
}

}  // namespace

std::vector<std::string> visibleTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  collectVisible(root, texts);
  return texts;
}

bool isShown(Gtk::Widget& widget) {
  // A widget's own flag stays set under a hidden parent, so the chain is checked up to the top.
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (!w->get_visible()) return false;
  }
  return true;
}

// OwnChannelRegistry is the first base, so `channels` exists before VirtualCameraService receives
// it.
ScriptedVirtualCamera::ScriptedVirtualCamera(CameraScript& script)
    : VirtualCameraService([] { return std::string("/nonexistent/tessaron-desktop"); }, "/nonexistent/pkexec",
                           channels),
      script_(script) {
  // As the controller's service, it also hears the rotation, the mirror and the crop.
  channels.setHandler(engine::ChannelSide::native, kChannelName,
                      [](const engine::MethodCall&) { return Future<engine::Value>::value(engine::Value()); });
}

Future<VirtualCameraStatus> ScriptedVirtualCamera::getStatus() {
  ++script_.statusRequests;
  if (!script_.status) return Future<VirtualCameraStatus>::failed(PlatformException("no_side", "Nobody answered."));
  return Future<VirtualCameraStatus>::value(*script_.status);
}

// The call is recorded first; then an error wins over holding, and holding over the immediate
// answer. A held call waits until the test completes its entry in heldEnables.
Future<bool> ScriptedVirtualCamera::setEnabled(bool enabled) {
  script_.enableCalls.push_back(enabled);
  if (script_.enableError) return Future<bool>::error(script_.enableError);
  if (!script_.holdEnable) return Future<bool>::value(enabled);
  script_.heldEnables.emplace_back();
  return script_.heldEnables.back().future();
}

Future<std::string> ScriptedVirtualCamera::setupLinuxHost() {
  ++script_.setups;
  if (script_.setupError) return Future<std::string>::error(script_.setupError);
  if (!script_.holdSetup) return Future<std::string>::value(script_.setupSentence);
  script_.heldSetups.emplace_back();
  return script_.heldSetups.back().future();
}

Future<std::vector<std::string>> ScriptedVirtualCamera::checkVideoApps() {
  ++script_.checks;
  if (!script_.holdCheck) return Future<std::vector<std::string>>::value(script_.checkSentences);
  script_.heldChecks.emplace_back();
  return script_.heldChecks.back().future();
}

void SettingsWindowTest::SetUp() {
  XvfbTest::SetUp();
  ensureGtkmm();
  AppTheme::apply(theme);
  bars = std::make_unique<MessageBars>(clock);
}

void SettingsWindowTest::TearDown() {
  window.reset();
  // Lets work queued by the window's destruction run before the bars and clock go.
  runFor(std::chrono::milliseconds(20));
}

void SettingsWindowTest::showInWindow(Gtk::Widget& widget, int width, int height) {
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(width, height);
  window->add(widget);
  window->show_all();
  // A failure here leaves showInWindow(), not the calling test.
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(window->gobj())));
  runFor(std::chrono::milliseconds(50));
}

}  // namespace tessaron::testing
