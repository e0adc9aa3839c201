/*
 * Runs the GTK application object inside the test process, under Xvfb, with a recorder library in
 * place of the real application library. The fixture sets the environment, clears the recorder and
 * creates the application, in that order. Tests then pass an argument vector through the class's
 * local_command_line, as g_application_run would, and look at the window, the kept arguments and
 * what the recorder saw. The recorder's entry point is reached only later, from the main loop, so
 * tests wait for it. The recorder and the environment are shared by the whole process, which is
 * why SetUp sets them afresh each time.
 */
#include "my_application.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_app.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace {

using tessaron::testing::runUntil;

// Opening a library that is already loaded gives the same instance, so this reaches the very
// record that the application's copy fills in. The handle is not closed, which keeps the library
// loaded and the returned pointer valid.
TessaronTestRecorder* recorder() {
  void* lib = dlopen(TEST_RECORDER_APP_PATH, RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  return reinterpret_cast<TessaronTestRecorder* (*)()>(dlsym(lib, "tessaron_test_recorder"))();
}

class MyApplicationTest : public tessaron::testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // Several applications with the one id live in this process, one after another; on a session
    // bus the later ones could not export their object, so these run without one.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaron-test-no-bus", TRUE);
    g_setenv("TESSARON_APP_LIBRARY", TEST_RECORDER_APP_PATH, TRUE);
    g_setenv("TESSARON_NATIVE_LIBRARY", "/nonexistent/libtessaron_native.so", TRUE);
    *recorder() = TessaronTestRecorder{};
    // Comes after the environment and the recorder are ready, so nothing the application reads can
    // stem from an earlier test.
    app_ = my_application_new();
  }
  void TearDown() override {
    if (!app_) return;
    // Destroying a window takes it out of the application's own list, so the loop walks a copy.
    GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(app_)));
    for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
    g_list_free(windows);
    g_object_unref(app_);
  }

  // What g_application_run does first with the process's argument vector.
  int handleCommandLine(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // local_command_line may alter or shorten the vector it is given, so it gets a heap copy that
    // g_strfreev can release, not pointers into the strings of args.
    gchar** arguments = g_strdupv(argv.data());
    int status = -1;
    gboolean handled = G_APPLICATION_GET_CLASS(app_)->local_command_line(G_APPLICATION(app_), &arguments, &status);
    g_strfreev(arguments);
    // TRUE means that the command line was dealt with completely and status is the exit code that
    // g_application_run would return.
    EXPECT_TRUE(handled);
    return status;
  }

  // Gives null both for no window and for more than one, so a check against null also rules out a
  // second window.
  GtkWindow* onlyWindow() {
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app_));
    return windows && !windows->next ? GTK_WINDOW(windows->data) : nullptr;
  }

  MyApplication* app_ = nullptr;
};

TEST_F(MyApplicationTest, IdentityIsTheProgramsOwn) {
  EXPECT_STREQ(g_get_prgname(), "com.vantrelo.tessaron");
  EXPECT_STREQ(g_application_get_application_id(G_APPLICATION(app_)), "com.vantrelo.tessaron");
  EXPECT_EQ(g_application_get_flags(G_APPLICATION(app_)), G_APPLICATION_NON_UNIQUE);
  EXPECT_EQ(my_application_get_entrypoint_arguments(app_), nullptr);
}

TEST_F(MyApplicationTest, WindowStaysHiddenUntilTheFirstFrameThenShows) {
  ASSERT_EQ(handleCommandLine({"tessaron-desktop"}), 0);
  GtkWindow* window = onlyWindow();
  ASSERT_NE(window, nullptr);
  auto* view = TESSARON_ENGINE_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  ASSERT_NE(view, nullptr);
  // The view is realized while its window is still hidden, so it has its GDK resources before
  // anything is on screen; the window is to appear only with the first frame.
  EXPECT_TRUE(gtk_widget_get_realized(GTK_WIDGET(view)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(window)));
  EXPECT_FALSE(tessaron_engine_view_has_drawn_first_frame(view));

  ASSERT_TRUE(runUntil([&] { return tessaron_engine_view_has_drawn_first_frame(view); }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  ASSERT_TRUE(tessaron::testing::waitUntilDrawn(GTK_WIDGET(window)));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));

  // Xvfb runs no window manager: an X11 screen whose manager is not GNOME Shell, so a plain title.
  EXPECT_EQ(gtk_window_get_titlebar(window), nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Tessaron");
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(window)), 1280);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(window)), 720);
  EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(view));
  GdkPixbuf* shot = tessaron::testing::captureScreen(GTK_WIDGET(window));
  ASSERT_NE(shot, nullptr);
  // The centre of the 1280 by 720 window, 1280 / 2 = 640 and 720 / 2 = 360, must show the colour
  // that the recorder paints.
  EXPECT_EQ(tessaron::testing::pixelAt(shot, 640, 360), kRecorderRootColor);
  g_object_unref(shot);
  tessaron::testing::saveScreenshot(GTK_WIDGET(window), "runner-window");
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CommandLineTest : public MyApplicationTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CommandLineTest, ArgumentsAfterTheProgramNameReachTheEntryPoint) {
  std::vector<std::string> argv{"tessaron-desktop"};
  argv.insert(argv.end(), GetParam().begin(), GetParam().end());
  ASSERT_EQ(handleCommandLine(argv), 0);

  gchar** kept = my_application_get_entrypoint_arguments(app_);
  ASSERT_NE(kept, nullptr);  // an empty vector, never none
  std::vector<std::string> keptList(kept, kept + g_strv_length(kept));
  EXPECT_EQ(keptList, GetParam());

  // The arguments are kept as soon as the command line is handled, but the entry point runs from
  // the main loop, so its call has to be waited for.
  ASSERT_TRUE(runUntil([&] { return recorder()->entryCalls == 1; }));
  EXPECT_EQ(recorder()->arguments, GetParam());
}

// The second case holds a link, an unknown option and an argument with a space; all three must
// arrive unchanged and unsplit.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"tessaron://connect?host=10.0.0.2&port=8090",
                                                                    "--not-an-option-of-ours", "two words"}));

TEST_F(MyApplicationTest, RepeatedDisposeFreesTheArgumentsOnce) {
  ASSERT_EQ(handleCommandLine({"tessaron-desktop", "a", "b"}), 0);
  ASSERT_NE(my_application_get_entrypoint_arguments(app_), nullptr);
  GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(app_)));
  for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
  g_list_free(windows);
  // GObject allows dispose to run more than once. Here it runs twice by hand and again when
  // TearDown drops the last reference, so the arguments must be freed and set to null the first
  // time.
  g_object_run_dispose(G_OBJECT(app_));
  EXPECT_EQ(my_application_get_entrypoint_arguments(app_), nullptr);
  g_object_run_dispose(G_OBJECT(app_));
  EXPECT_EQ(my_application_get_entrypoint_arguments(app_), nullptr);
}

// The log handler's lambda captures nothing, as a C callback requires, and finds the test's vector
// through this pointer. It is set only while the handler is installed.
std::vector<std::string>* capturedWarnings = nullptr;

TEST_F(MyApplicationTest, FailedRegistrationWarnsAndExitsWithOneWithoutAWindow) {
  // On one bus connection a second application with the same id cannot export its object: a real
  // registration failure.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", tessaron::testing::privateSessionBusAddress().c_str(), TRUE);
  MyApplication* first = my_application_new();
  // Registering the first application takes the object path on the bus; app_ registers only inside
  // handleCommandLine below and then finds it occupied.
  ASSERT_TRUE(g_application_register(G_APPLICATION(first), nullptr, nullptr));

  std::vector<std::string> warnings;
  capturedWarnings = &warnings;
  guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { capturedWarnings->push_back(message); },
      nullptr);
  EXPECT_EQ(handleCommandLine({"tessaron-desktop", "x"}), 1);
  g_log_remove_handler(nullptr, handler);
  capturedWarnings = nullptr;

  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to register: ", 0), 0u) << warnings[0];
  // A length beyond the prefix shows that the reason from GLib follows it.
  EXPECT_GT(warnings[0].size(), std::string("Failed to register: ").size());
  EXPECT_EQ(gtk_application_get_windows(GTK_APPLICATION(app_)), nullptr);
  // An entry point called by mistake would run from the main loop, so the loop gets 100 ms before
  // the count is checked.
  tessaron::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder()->entryCalls, 0);
  g_object_unref(first);
}

}  // namespace
