/*
 * Drives the engine's view inside a GTK window on a virtual display and checks when the first
 * frame is reported, what reaches the application's entry point, and what appears when starting
 * fails. The application is a small separate library that writes what it sees into a static
 * recorder, which the fixture resets before each test. Project settings are made before addView
 * creates the view from the project. Realising the view then starts the application, and the
 * "first-frame" handler fills the log that startAndWaitForFirstFrame polls.
 */
#include "tessaron/engine/engine_view.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_app.h"
#include "tessaron/engine/native_side.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace {

using tessaron::testing::runFor;
using tessaron::testing::runUntil;

// Installed by the engine before it calls the entry point.
int nativeInstalls = 0;
// -1 means the native side has not run, so it cannot be mistaken for 0, which means it ran before
// the entry point.
int entryCallsSeenByNativeSide = -1;
// Registered during static initialisation, before any test starts an engine. RTLD_NOLOAD only
// finds the application library if it is already loaded, so looking does not load it early; if it
// is absent, its entry point cannot have run and the count is 0.
tessaron::engine::NativeSideRegistration recordingSide("test_side", [](tessaron::engine::Host& host) {
  nativeInstalls++;
  EXPECT_NE(host.channels, nullptr);
  TessaronTestRecorder* (*recorder)() = nullptr;
  if (void* lib = dlopen(TEST_RECORDER_APP_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    recorder = reinterpret_cast<TessaronTestRecorder* (*)()>(dlsym(lib, "tessaron_test_recorder"));
    dlclose(lib);
  }
  entryCallsSeenByNativeSide = recorder ? recorder()->entryCalls : 0;
});

// Opening the same path again gives the instance already in the process, so this is the very
// recorder the application writes to. The handle is deliberately not closed here: the extra
// reference keeps the library, and with it the recorder, in memory between tests.
TessaronTestRecorder* recorder() {
  void* lib = dlopen(TEST_RECORDER_APP_PATH, RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  auto get = reinterpret_cast<TessaronTestRecorder* (*)()>(dlsym(lib, "tessaron_test_recorder"));
  return get();
}

// Values are copied at the moment of the signal because they change later. The defaults are the
// failing ones, a mapped window and no draws, so the first-frame test passes only if the handler
// really ran.
struct FirstFrameLog {
  int emissions = 0;
  bool windowMappedAtEmission = true;
  int rootDrawsAtEmission = 0;
};

class EngineViewTest : public tessaron::testing::XvfbTest {
 protected:
  void SetUp() override {
    // The base class comes first because a GTK window needs the display to exist.
    XvfbTest::SetUp();
    *recorder() = TessaronTestRecorder{};
    nativeInstalls = 0;
    entryCallsSeenByNativeSide = -1;
    // The application reads this variable, so a value left by a failed test would make the next
    // one throw too.
    g_unsetenv("TESSARON_TEST_APP_THROW");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 720);
    project_ = tessaron_engine_project_new();
    tessaron_engine_project_set_application_library_path(project_, TEST_RECORDER_APP_PATH);
    // No such library exists, yet the tests expect the application to start, so a missing native
    // library must not be fatal.
    tessaron_engine_project_set_native_library_path(project_, "/nonexistent/libtessaron_native.so");
  }
  void TearDown() override {
    // Destroying the window destroys the view inside it as well, so the view needs no clean-up of
    // its own.
    if (window_) gtk_widget_destroy(window_);
    g_clear_object(&project_);
  }

  // The view is shown but its window stays hidden. The signal is connected before anything is
  // realised, so the first emission cannot be missed.
  TessaronEngineView* addView() {
    view_ = tessaron_engine_view_new(project_);
    GdkRGBA black{0, 0, 0, 1};
    tessaron_engine_view_set_background_color(view_, &black);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "first-frame", G_CALLBACK(+[](TessaronEngineView* view, gpointer data) {
                       auto* log = static_cast<FirstFrameLog*>(data);
                       log->emissions++;
                       log->windowMappedAtEmission = gtk_widget_get_mapped(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                       log->rootDrawsAtEmission = recorder()->rootDraws;
                     }),
                     &log_);
    return view_;
  }

  // Realising a widget realises its parents but maps nothing, so the engine starts while the
  // window is still invisible.
  bool startAndWaitForFirstFrame() {
    gtk_widget_realize(GTK_WIDGET(view_));
    return runUntil([&] { return log_.emissions > 0; }, std::chrono::seconds(10));
  }

  GtkWidget* window_ = nullptr;
  TessaronEngineProject* project_ = nullptr;
  TessaronEngineView* view_ = nullptr;
  FirstFrameLog log_;
};

TEST_F(EngineViewTest, FirstFrameComesOnceAfterTheRootWasLaidOutAndDrawnAtWindowSize) {
  addView();
  EXPECT_EQ(recorder()->entryCalls, 0);
  ASSERT_TRUE(startAndWaitForFirstFrame());
  EXPECT_EQ(recorder()->entryCalls, 1);
  // The signal comes while the window is still hidden, so a program can wait for it and show a
  // window whose content is ready.
  EXPECT_FALSE(log_.windowMappedAtEmission);
  EXPECT_GE(log_.rootDrawsAtEmission, 1);
  EXPECT_EQ(recorder()->firstDrawWidth, 1280);
  EXPECT_EQ(recorder()->firstDrawHeight, 720);
  EXPECT_TRUE(tessaron_engine_view_has_drawn_first_frame(view_));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(view_)), recorder()->root);

  gtk_widget_show(window_);
  ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window_));
  // Gives a second emission or a second start time to happen before the counts are checked again.
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(log_.emissions, 1);
  EXPECT_EQ(recorder()->entryCalls, 1);
  GdkPixbuf* shot = tessaron::testing::captureScreen(window_);
  ASSERT_NE(shot, nullptr);
  // (640, 360) is the centre of the 1280 by 720 window.
  EXPECT_EQ(tessaron::testing::pixelAt(shot, 640, 360), kRecorderRootColor);
  g_object_unref(shot);
  tessaron::testing::saveScreenshot(window_, "engine-view-first-frame");
}

TEST_F(EngineViewTest, NativeSidesAreInstalledBeforeTheEntryPoint) {
  addView();
  ASSERT_TRUE(startAndWaitForFirstFrame());
  EXPECT_EQ(nativeInstalls, 1);
  EXPECT_EQ(entryCallsSeenByNativeSide, 0);
  EXPECT_TRUE(recorder()->channelsGiven);
  EXPECT_TRUE(recorder()->texturesGiven);
}

class EngineArgumentsTest : public EngineViewTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(EngineArgumentsTest, ReachTheEntryPointUnchanged) {
  std::vector<std::string> given = GetParam();
  std::vector<char*> argv;
  // The pointers refer to the strings in given, which must not change until the project has
  // received them.
  for (auto& a : given) argv.push_back(a.data());
  argv.push_back(nullptr);
  tessaron_engine_project_set_entrypoint_arguments(project_, argv.data());
  addView();
  ASSERT_TRUE(startAndWaitForFirstFrame());
  EXPECT_EQ(recorder()->arguments, given);
}

// Covers an empty list, a space, an empty argument and non-ASCII text, all of which would be
// damaged if the arguments were joined and split again.
INSTANTIATE_TEST_SUITE_P(Cases, EngineArgumentsTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--verbose", "two words", "",
                                                                    "tessaron://connect?x=ü"}));

TEST_F(EngineViewTest, NullArgumentsBecomeAnEmptyVector) {
  tessaron_engine_project_set_entrypoint_arguments(project_, nullptr);
  // The getter returns an array holding only the terminator, so callers can loop over it without a
  // null check.
  gchar** kept = tessaron_engine_project_get_entrypoint_arguments(project_);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept[0], nullptr);
  // The stale entry proves that the application overwrote the list; without it, an untouched
  // recorder would pass too.
  recorder()->arguments = {"stale"};
  addView();
  ASSERT_TRUE(startAndWaitForFirstFrame());
  EXPECT_TRUE(recorder()->arguments.empty());
}

struct FailureCase {
  const char* name;
  const char* library;  // nullptr: the recorder
  bool throwAtEntry;
  const char* sentence;
};

class EngineFailureTest : public EngineViewTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed start puts a label where the root would have been and still emits the signal. A program
// that waits for it before showing its window would otherwise stay invisible.
TEST_P(EngineFailureTest, ShowsASentenceAndStillRevealsTheWindow) {
  const FailureCase& c = GetParam();
  if (c.library) tessaron_engine_project_set_application_library_path(project_, c.library);
  if (c.throwAtEntry) g_setenv("TESSARON_TEST_APP_THROW", "1", TRUE);
  addView();
  ASSERT_TRUE(startAndWaitForFirstFrame());
  // Safe to clear only now, because the variable is read inside the entry point.
  g_unsetenv("TESSARON_TEST_APP_THROW");
  EXPECT_EQ(log_.emissions, 1);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(view_));
  ASSERT_TRUE(GTK_IS_LABEL(child));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child)), c.sentence);
  gtk_widget_show(window_);
  ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window_));
  tessaron::testing::saveScreenshot(window_, std::string("engine-view-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFailureTest,
    ::testing::Values(FailureCase{"missing-library", "/nonexistent/libtessaron_app.so", false,
                                  "Tessaron could not start because its application library could not be loaded."},
                      FailureCase{"library-without-entry-point", "libm.so.6", false,
                                  "Tessaron could not start because its application library could not be loaded."},
                      FailureCase{"entry-point-throws", nullptr, true,
                                  "Tessaron could not start because its application failed while starting."}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "missing-library" becomes
      // "missing_library".
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

// The caller owns a reference to the registrar, so it can outlive the view; its view then reads as
// null instead of dangling.
TEST_F(EngineViewTest, RegistrarsCarryTheirNameAndForgetTheViewWhenItGoes) {
  addView();
  TessaronPluginRegistrar* registrar = tessaron_engine_plugin_registry_get_registrar_for_plugin(view_, "SomePlugin");
  EXPECT_STREQ(tessaron_plugin_registrar_get_name(registrar), "SomePlugin");
  EXPECT_EQ(tessaron_plugin_registrar_get_view(registrar), GTK_WIDGET(view_));
  TessaronPluginRegistrar* other = tessaron_engine_plugin_registry_get_registrar_for_plugin(view_, "Other");
  EXPECT_NE(registrar, other);
  gtk_widget_destroy(window_);
  // Keeps TearDown from destroying the window a second time.
  window_ = nullptr;
  EXPECT_EQ(tessaron_plugin_registrar_get_view(registrar), nullptr);
  g_object_unref(other);
  g_object_unref(registrar);
}

// Realising is what starts the application, so going through it again must be recognised as a view
// that is already running.
TEST_F(EngineViewTest, RealisingAgainDoesNotStartTheApplicationTwice) {
  addView();
  ASSERT_TRUE(startAndWaitForFirstFrame());
  gtk_widget_unrealize(GTK_WIDGET(view_));
  gtk_widget_realize(GTK_WIDGET(view_));
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder()->entryCalls, 1);
  EXPECT_EQ(log_.emissions, 1);
}

}  // namespace
