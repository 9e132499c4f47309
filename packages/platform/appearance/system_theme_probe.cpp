/*
 * Follows the desktop portal's colour scheme over D-Bus and keeps it as one atomic number that
 * other threads can read. Starting the probe creates a GLib context and loop, hands them to a new
 * thread and blocks until that thread is past its first read. The thread then runs the loop, where
 * a matching signal updates the number and calls the callback. A missing bus or portal is no error
 * for the caller: the number stays 0 and the thread idles in its loop until the destructor quits
 * it.
 */
#include "platform/appearance/system_theme_probe.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <string_view>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/threads/named_thread.hpp"

namespace tolvane::platform::appearance {
namespace internal {

// Holds one reference to each object; the struct frees nothing itself, so the probe's destructor
// releases both by hand once the thread has been joined.
struct ProbeLoop {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

}  // namespace internal

namespace {

constexpr std::string_view kLogTarget = "tolvane_platform::appearance::system_theme_probe";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// Bounds the Read call, and with it the time that start() waits for the portal's answer.
constexpr int kReadTimeoutMs = 1000;

// The portal's numbers as the probe's state: 1 dark, 2 light, anything else none (0).
std::uint8_t scheme_of(GVariant* value) {
  // Read wraps the value in a second variant; ReadOne and the signal in one.
  GVariant* inner = g_variant_ref(value);
  // Unwraps to any depth, so callers need not know how often the value was boxed: a uint32 1
  // inside two variants takes two passes, a bare uint32 none. Each pass takes a reference to the
  // inner value before dropping the outer one.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::uint8_t scheme = 0;
  // g_variant_get_uint32 requires this exact type, so a value of another type leaves the scheme at
  // 0, as do numbers such as 0 or 3.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 number = g_variant_get_uint32(inner);
    if (number == 1 || number == 2) scheme = static_cast<std::uint8_t>(number);
  }
  g_variant_unref(inner);
  return scheme;
}

// An empty variable counts as unset. With no address given and XDG_RUNTIME_DIR at /run/user/1000,
// the result is unix:path=/run/user/1000/bus, but only if a socket exists there; otherwise
// nullopt, and run_probe makes no connection.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      return "unix:path=" + socket;
    }
  }
  return std::nullopt;
}

struct SignalTarget {
  std::shared_ptr<std::atomic<std::uint8_t>> scheme;
  std::function<void()> on_change;
};

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  // g_variant_get needs a matching format, so a signal of another shape is dropped before
  // unpacking.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The & formats lend strings that belong to parameters, so they must not be freed; value is a
  // new reference, released below whether or not the key matched.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::string_view(name_space) == kNamespace && std::string_view(key) == kKey) {
    auto* target = static_cast<SignalTarget*>(data);
    // Stored before the callback runs, so that a callback reading the current scheme gets the new
    // one.
    target->scheme->store(scheme_of(value));
    if (target->on_change) target->on_change();
  }
  g_variant_unref(value);
}

void read_setting(GDBusConnection* connection, std::atomic<std::uint8_t>& scheme) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kPortalName, kPortalPath, kSettingsInterface, "Read",
      g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kReadTimeoutMs, nullptr, &error);
  // The scheme keeps its earlier value here, which is 0 as this runs once, at start.
  if (reply == nullptr) {
    platform::logging::log_debug(kLogTarget, "no colour scheme from the desktop portal: {}",
                                 error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  scheme.store(scheme_of(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

// The probe's thread: connects, subscribes before the first read (so no change falls between
// them), reports that the first read is done and runs the loop until it is stopped.
void run_probe(std::shared_ptr<internal::ProbeLoop> loop,
               std::shared_ptr<std::atomic<std::uint8_t>> scheme, std::function<void()> on_change,
               std::promise<void> first_read) {
  // GDBus delivers signals to the context that is the thread's default at the time of subscribing,
  // so this must come first; otherwise they would go to the global default context and not to this
  // loop.
  g_main_context_push_thread_default(loop->context);
  GDBusConnection* connection = nullptr;
  if (auto address = session_bus_address()) {
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
      platform::logging::log_debug(kLogTarget, "no session bus: {}", error->message);
      g_error_free(error);
    }
  }
  // Lives on this stack frame and is passed to the subscription by address, so the subscription
  // must be gone before the function returns.
  SignalTarget target{scheme, std::move(on_change)};
  guint subscription = 0;
  if (connection != nullptr) {
    // The last string filters on the signal's first argument, the namespace; the key is left for
    // on_setting_changed to compare. A signal arriving during the read waits until the loop runs
    // and then overwrites the value read.
    subscription = g_dbus_connection_signal_subscribe(
        connection, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, &target, nullptr);
    read_setting(connection, *scheme);
  }
  // Reached with or without a connection, since start() is blocked on it.
  first_read.set_value();
  g_main_loop_run(loop->loop);
  if (connection != nullptr) {
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(loop->context);
}

}  // namespace

std::unique_ptr<SystemThemeProbe> SystemThemeProbe::start(std::function<void()> on_change) {
  std::unique_ptr<SystemThemeProbe> probe(new SystemThemeProbe());
  probe->loop_ = std::make_shared<internal::ProbeLoop>();
  probe->loop_->context = g_main_context_new();
  probe->loop_->loop = g_main_loop_new(probe->loop_->context, FALSE);
  std::promise<void> first_read;
  // Taken before the promise is moved into the thread's lambda.
  std::future<void> read = first_read.get_future();
  probe->thread_ = threads::start_thread(
      "theme-probe", [loop = probe->loop_, scheme = probe->scheme_,
                      on_change = std::move(on_change), first_read = std::move(first_read)]() mutable {
        run_probe(std::move(loop), std::move(scheme), std::move(on_change), std::move(first_read));
      });
  // Once this returns, current() already reflects the first read, for which on_change is not
  // called.
  read.wait();
  return probe;
}

SystemThemeProbe::~SystemThemeProbe() {
  if (loop_) {
    // Quit from inside the loop's own context, so a quit before the loop starts is not lost.
    g_main_context_invoke(
        loop_->context,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop_->loop);
  }
  // The loop and context are still in use by the thread until it ends, so the join precedes the
  // unrefs. It also means the probe must not be destroyed from on_change, where the thread would
  // be joining itself.
  if (thread_.joinable()) thread_.join();
  if (loop_) {
    g_main_loop_unref(loop_->loop);
    g_main_context_unref(loop_->context);
  }
}

std::optional<ColorScheme> SystemThemeProbe::current() const noexcept {
  switch (scheme_->load()) {
    case 1:
      return ColorScheme::kDark;
    case 2:
      return ColorScheme::kLight;
    default:
      return std::nullopt;
  }
}

}  // namespace tolvane::platform::appearance
