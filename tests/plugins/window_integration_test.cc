/*
 * Checks that WindowIntegration turns a wish for a wake lock or fullscreen into requests on the
 * attached window, and reports what is in force. The wake lock is followed all the way to D-Bus,
 * where a fake session manager on its own thread records the calls GTK makes. WindowIntegration is
 * one shared object, so the fixture resets it after each test. The fake must exist before the
 * application registers, because GTK connects to the session manager at application startup.
 */
#include "tessaron/plugins/window_integration.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessaron/engine/engine_view.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::plugins {
namespace {

// A session manager on the test's private session bus, served from a thread of its own: GTK asks
// it synchronously from the main thread.
class FakeSessionManager {
 public:
  // One recorded request. Inhibit fills every field, with the cookie it was given; Uninhibit fills
  // only the method and the cookie it hands back.
  struct Call {
    std::string method;
    std::string appId;
    std::string reason;
    guint flags = 0;
    guint cookie = 0;
  };

  FakeSessionManager() {
    std::mutex readyMutex;
    std::condition_variable readyCondition;
    bool ready = false;
    thread_ = std::thread([&] {
      context_ = g_main_context_new();
      // GDBus delivers method calls in the context that was the thread's default when the object
      // was registered. Without this push they would go to the main thread, which is blocked
      // waiting for the answer.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      GError* error = nullptr;
      // A connection of its own, not the process-wide shared one, keeps the fake a separate peer
      // on the bus from the application under test.
      connection_ = g_dbus_connection_new_for_address_sync(
          g_getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (connection_) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeSessionManager::onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/gnome/SessionManager", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The name is requested after the object is registered, so a client that can see the name
        // also finds the object behind it.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.SessionManager", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        if (reply) {
          guint result = 0;
          g_variant_get(reply, "(u)", &result);
          owned_ = result == 1;  // the primary owner
          g_variant_unref(reply);
        }
      }
      if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
      }
      {
        // Setting the flag under the mutex prevents a lost wakeup and makes the context, loop and
        // ownership result visible to the constructing thread. It is set on failure too, so the
        // constructor does not hang.
        std::lock_guard<std::mutex> lock(readyMutex);
        ready = true;
      }
      readyCondition.notify_one();
      // Serves calls until the destructor stops the loop; the connection is then released on the
      // thread that made it.
      g_main_loop_run(loop_);
      if (connection_) g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock<std::mutex> lock(readyMutex);
    readyCondition.wait(lock, [&] { return ready; });
  }

  ~FakeSessionManager() {
    // Queues the quit on the fake's own context, so it takes effect only once the loop is running.
    // A direct quit that came before g_main_loop_run would be lost, and the join would never
    // return.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the context to its very end, so both objects may be released only after the
    // join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool owned() const { return owned_; }
  // Returns a copy taken under the lock, because the bus thread may append while a test reads.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.gnome.SessionManager'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  // Runs on the fake's thread. The lock is held from before the reply until the call is stored, so
  // a test that already has its answer also finds the call in calls().
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeSessionManager*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Call call;
    call.method = method;
    if (call.method == "Inhibit") {
      const gchar* appId;
      guint xid;
      const gchar* reason;
      // The ampersands borrow the strings from the parameters, so they are copied into the record.
      g_variant_get(parameters, "(&su&su)", &appId, &xid, &reason, &call.flags);
      call.appId = appId;
      call.reason = reason;
      // Cookies count up from 41, so two inhibits differ and an Uninhibit can be matched to its
      // own.
      call.cookie = ++self->nextCookie_;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.cookie));
    } else {
      // GDBus rejects methods that the introspection data does not declare, which leaves Uninhibit
      // as the one other case.
      g_variant_get(parameters, "(u)", &call.cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    self->calls_.push_back(call);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::vector<Call> calls_;
  guint nextCookie_ = 40;
};

class WindowIntegrationTest : public testing::XvfbTest {
 protected:
  void TearDown() override {
    // The lock is dropped while the window is still attached, then the window is detached, and the
    // application goes last because inhibiting goes through it.
    WindowIntegration::shared().setWakeLock(false);
    WindowIntegration::shared().attach(nullptr);
    if (application_) g_object_unref(application_);
  }

  // A window attached through registration; with an application registered on the session bus
  // when asked for.
  GtkWindow* openWindow(bool withApplication) {
    GtkWidget* window = nullptr;
    if (withApplication) {
      // Non-unique, so registration does not claim the application id on the bus or hand over to a
      // running instance.
      application_ = gtk_application_new("com.vantrelo.tessaron.WindowIntegrationTest", G_APPLICATION_NON_UNIQUE);
      GError* error = nullptr;
      EXPECT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, &error));
      window = gtk_application_window_new(application_);
    } else {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }
    TessaronEngineProject* project = tessaron_engine_project_new();
    TessaronEngineView* view = tessaron_engine_view_new(project);
    g_object_unref(project);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    TessaronPluginRegistrar* registrar =
        tessaron_engine_plugin_registry_get_registrar_for_plugin(view, "WindowIntegrationPlugin");
    window_integration_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
    return GTK_WINDOW(window);
  }

  GtkApplication* application_ = nullptr;
};

TEST_F(WindowIntegrationTest, WakeLockInhibitsIdleAndSuspendWhileHeld) {
  FakeSessionManager sessionManager;
  ASSERT_TRUE(sessionManager.owned());
  GtkWindow* window = openWindow(true);
  WindowIntegration& integration = WindowIntegration::shared();
  // Registering the plugin is enough to attach the window; no test passes one to attach() itself.
  EXPECT_EQ(integration.window(), window);

  int notified = 0;
  ListenerSubscription subscription(integration.changes(), [&] { notified++; });
  integration.setWakeLock(true);
  integration.setWakeLock(true);  // holding twice asks once
  EXPECT_TRUE(integration.wakeLockHeld());
  EXPECT_TRUE(integration.isInhibiting());
  integration.setWakeLock(false);
  EXPECT_FALSE(integration.isInhibiting());
  // One notification for taking the lock and one for releasing it; the repeated request in between
  // changes nothing and stays silent.
  EXPECT_EQ(notified, 2);

  // Uninhibit goes out without waiting for an answer.
  ASSERT_TRUE(testing::runUntil([&] { return sessionManager.calls().size() == 2; }, std::chrono::seconds(5)));
  auto calls = sessionManager.calls();
  EXPECT_EQ(calls[0].method, "Inhibit");
  EXPECT_EQ(calls[0].appId, g_application_get_application_id(G_APPLICATION(application_)));
  EXPECT_EQ(calls[0].reason, "Tessaron is showing live video");
  EXPECT_EQ(calls[0].flags, guint{GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND});
  EXPECT_EQ(calls[1].method, "Uninhibit");
  EXPECT_EQ(calls[1].cookie, calls[0].cookie);

  // A window that goes away while the lock is held takes its inhibit with it.
  integration.setWakeLock(true);
  // The lock is never released here, so isInhibiting turns false through the loss of the window
  // alone. That makes four calls in total, with the second pair at indexes 2 and 3.
  gtk_widget_destroy(GTK_WIDGET(window));
  EXPECT_EQ(integration.window(), nullptr);
  EXPECT_FALSE(integration.isInhibiting());
  ASSERT_TRUE(testing::runUntil([&] { return sessionManager.calls().size() == 4; }, std::chrono::seconds(5)));
  calls = sessionManager.calls();
  EXPECT_EQ(calls[3].method, "Uninhibit");
  EXPECT_EQ(calls[3].cookie, calls[2].cookie);
}

TEST_F(WindowIntegrationTest, FullscreenFollowsTheWindowState) {
  GtkWindow* window = openWindow(false);
  WindowIntegration& integration = WindowIntegration::shared();
  gtk_widget_show_all(GTK_WIDGET(window));
  // The event below needs the widget's GdkWindow, which exists only once the widget is realized.
  ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window)));
  EXPECT_FALSE(integration.isFullscreen());
  int notified = 0;
  ListenerSubscription subscription(integration.changes(), [&] { notified++; });

  // Xvfb has no window manager to grant the request, so the state change is played as it would come.
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  // The event owns a reference to its window and gdk_event_free releases it, hence the extra
  // g_object_ref.
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->window_state.changed_mask = GDK_WINDOW_STATE_FULLSCREEN;
  event->window_state.new_window_state = GDK_WINDOW_STATE_FULLSCREEN;
  // Handlers run before this returns, so the state can be checked without running the loop.
  gtk_widget_event(GTK_WIDGET(window), event);
  EXPECT_TRUE(integration.isFullscreen());
  // The changed mask still names fullscreen while the new state lacks it, which reads as leaving
  // fullscreen.
  event->window_state.new_window_state = static_cast<GdkWindowState>(0);
  gtk_widget_event(GTK_WIDGET(window), event);
  EXPECT_FALSE(integration.isFullscreen());
  gdk_event_free(event);
  EXPECT_EQ(notified, 2);
  // TearDown only detaches the window, so the test destroys it.
  gtk_widget_destroy(GTK_WIDGET(window));
}

TEST_F(WindowIntegrationTest, WithoutAWindowNothingIsAskedButTheWishIsKept) {
  WindowIntegration& integration = WindowIntegration::shared();
  integration.attach(nullptr);
  integration.setFullscreen(true);
  integration.setWakeLock(true);
  EXPECT_TRUE(integration.wakeLockHeld());
  // wakeLockHeld reports the wish and isInhibiting whether a request is in force; with no window
  // the two differ.
  EXPECT_FALSE(integration.isInhibiting());
}

}  // namespace
}  // namespace tessaron::plugins
