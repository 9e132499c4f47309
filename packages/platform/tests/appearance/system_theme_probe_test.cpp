/*
 * Checks SystemThemeProbe over real D-Bus traffic, with a daemon and a portal that belong to the
 * test. The fixture starts the daemon and puts its address in the environment, and FakePortal then
 * serves the settings object on that bus from its own thread. A probe started afterwards reads the
 * scheme from there and later hears of changes through the signal. The order matters: address
 * first, then portal, then probe, because the tests check the probe's first value without waiting.
 */
#include "platform/appearance/system_theme_probe.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"

namespace tolvane::platform::appearance {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms and gives up with false after about 10 s. The condition is tested before the
// deadline, so one that already holds returns at once.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A message bus of the test's own: dbus-daemon with a session configuration.
class PrivateBus {
 public:
  // The daemon prints its address on descriptor 3, which is the pipe's write end, and the parent
  // reads it up to the newline. On failure the address stays empty, which SetUp takes as the
  // reason to skip.
  PrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // dup2 of 3 onto itself would do nothing and leave close-on-exec set, so in that case the
      // flag is cleared by hand.
      if (fds[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(fds[1], 3);
      }
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    // The 10 s limit applies to each byte, not to the whole address. If exec fails the child
    // exits, and since the parent has closed its own write end, read returns 0 and the loop stops.
    while (::poll(&ready, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
      address_ += c;
    }
    ::close(fds[0]);
  }
  ~PrivateBus() {
    // pid_ is -1 when the pipe or the fork failed, and kill(-1) would signal every process this
    // user may signal. Waiting after the signal leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// GDBus checks incoming calls against this description, so the handler can unpack two strings
// without testing the argument types itself.
constexpr const char* kPortalXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s"/><arg type="s"/><arg type="v"/>
    </signal>
  </interface>
</node>)";

// The desktop portal's settings, answering "color-scheme" with a number the test sets, on a
// thread of its own.
class FakePortal {
 public:
  FakePortal(const std::string& address, guint32 scheme) : scheme_(scheme) {
    // Context and loop are made before the thread starts because both threads use them.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { run(address); });
    // Waits until the object is registered and the name asked for, so that a probe started next
    // finds the portal. This also orders the write of connection_ before its use in change().
    wait_until([this] { return ready_.load(); });
  }
  ~FakePortal() {
    // Queues the quit on the portal's context instead of calling it here. A quit that came before
    // g_main_loop_run would be lost, whereas a queued one waits for the loop to run it.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread still uses the loop and the context while it winds down, so they are released
    // only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Sets the scheme and announces it as the portal does.
  void change(guint32 scheme) {
    // Stored before the signal goes out, so a Read made in response to it already gets the new
    // number.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the message; the flush blocks until it has been written out.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void run(const std::string& address) {
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* name_space = nullptr;
          const gchar* key = nullptr;
          // "&s" borrows the strings from the parameters, so there is nothing to free.
          g_variant_get(parameters, "(&s&s)", &name_space, &key);
          auto* portal = static_cast<FakePortal*>(data);
          if (std::string(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
          }
          // Read wraps the value twice.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(
                                                   g_variant_new_uint32(portal->scheme_.load()))));
        },
        nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name owned also finds the
    // object.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    g_object_unref(connection_);
    g_main_context_pop_thread_default(context_);
  }

  // Written by the test's thread in change() and read by the portal's thread in the Read handler.
  std::atomic<guint32> scheme_;
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

class SystemThemeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  }

  // Declared before env_, so the environment is restored first and the daemon stopped after that.
  PrivateBus bus_;
  testing::ScopedEnv env_;
};

TEST_F(SystemThemeProbeTest, ReadsThePortalsSchemeAtStart) {
  struct Case {
    guint32 portal;
    std::optional<ColorScheme> scheme;
  };
  // 1 is dark and 2 is light; 0 and the out-of-range 7 both have to come out as no scheme.
  for (const Case& c : {Case{1, ColorScheme::kDark}, Case{2, ColorScheme::kLight},
                        Case{0, std::nullopt}, Case{7, std::nullopt}}) {
    SCOPED_TRACE(c.portal);
    FakePortal portal(bus_.address(), c.portal);
    auto probe = SystemThemeProbe::start({});
    EXPECT_EQ(probe->current(), c.scheme);
  }
}

TEST_F(SystemThemeProbeTest, FollowsTheChangeSignal) {
  FakePortal portal(bus_.address(), 2);
  // Declared before the probe, whose callback refers to it, so it outlives the probe.
  std::atomic<int> changes{0};
  auto probe = SystemThemeProbe::start([&] { ++changes; });
  ASSERT_EQ(probe->current(), ColorScheme::kLight);
  portal.change(1);
  ASSERT_TRUE(wait_until([&] { return changes == 1; }));
  // Read straight after the wait, so the probe must have stored the new scheme by the time it
  // calls back.
  EXPECT_EQ(probe->current(), ColorScheme::kDark);
  portal.change(0);
  ASSERT_TRUE(wait_until([&] { return changes == 2; }));
  EXPECT_EQ(probe->current(), std::nullopt);
}

TEST_F(SystemThemeProbeTest, WithoutAPortalOrABusNothingIsReported) {
  auto no_portal = SystemThemeProbe::start({});
  EXPECT_EQ(no_portal->current(), std::nullopt);

  env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // With no address set, GLib falls back to the socket "bus" in this folder, so both variables
  // have to go. The address is now saved twice, and restoring in reverse order still ends at the
  // original value.
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  auto no_bus = SystemThemeProbe::start({});
  EXPECT_EQ(no_bus->current(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::platform::appearance
