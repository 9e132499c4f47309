/*
 * Finds, reads and stores secrets in the Secret Service through blocking libsecret calls.
 * Connecting first checks that a session bus exists, then asks the bus whether the service is
 * offered, and only then contacts it, so a missing keyring gives a null connection and a failing
 * one gives an error. Lookup and store both start from the same attribute search and turn to the
 * default collection when nothing matches. Objects received from GLib go into owning pointers, and
 * failures come back as text.
 */
#include "platform/credentials/internal/keyring_connection.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace tolvane::platform::credentials::internal {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "username";
constexpr const char* kLockedText = "the keyring is locked";
constexpr std::string_view kIsLockedError = "org.freedesktop.Secret.Error.IsLocked";

// Items are matched by their two attributes alone, so entries written by other tools
// (secret-tool store service ... username ...) are found too.
const SecretSchema& credential_schema() {
  // Built once on first use and kept for the life of the process. `SecretSchema s{}` zeroes the
  // unused attribute slots, and the null name after the second slot ends the list for libsecret.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tolvane.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = kServiceAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = kAccountAttribute;
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return schema;
}

// `unique_ptr` skips its deleter for a null pointer, so an `ErrorPtr` can wrap the error slot of a
// call that succeeded. The other deleters here rely on the same rule.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
  // Drops the reference held on each item along with the list nodes. An item taken from the list
  // must therefore not be used after its `ItemListPtr` is gone.
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::string error_text(const GError* error) {
  if (error == nullptr) return "unknown error";
  // The item's cached lock state can be stale; the service's own refusal is what counts.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kLockedText;
  // A refusal sent by the service arrives as a D-Bus error with a name rather than as a libsecret
  // code, so the lock is recognised by that name too. The returned name is a fresh allocation,
  // compared before it is freed.
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    const bool locked = name != nullptr && std::string_view(name) == kIsLockedError;
    g_free(name);
    if (locked) return kLockedText;
  }
  return error->message != nullptr ? error->message : "unknown error";
}

// A session bus exists when its address is given or the per-user socket is there. Without
// either, GLib would try to start one through X11, which is no keyring anybody set up.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that is set but empty counts as not given, and the check moves on to the socket.
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus, which must exist and be a
  // socket; a plain file of that name does not count.
  const std::string socket = (std::filesystem::path(runtime) / "bus").string();
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::expected<VariantPtr, std::string> call_bus(GDBusConnection* bus, const char* method,
                                                GVariant* args, const char* reply_type) {
  GError* raw = nullptr;
  // The call takes over the floating `args`, so callers do not free them; null stands for a method
  // without arguments. A reply whose type differs from `reply_type` is reported as an error, which
  // lets callers unpack it without checking. The timeout of -1 selects the GLib default.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) return std::unexpected(error_text(error.get()));
  return VariantPtr(reply);
}

std::expected<bool, std::string> secrets_name_offered(GDBusConnection* bus) {
  auto owned = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsBusName), "(b)");
  if (!owned) return std::unexpected(owned.error());
  gboolean has_owner = FALSE;
  g_variant_get(owned->get(), "(b)", &has_owner);
  // A running service settles the question. Otherwise one that the bus can start on demand counts
  // as offered as well.
  if (has_owner) return true;

  auto activatable = call_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return std::unexpected(activatable.error());
  GVariantIter* names = nullptr;
  // Unpacking "as" allocates an iterator that must be freed after the loop. With "&s", `name`
  // points into the reply, which `activatable` keeps alive meanwhile.
  g_variant_get(activatable->get(), "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == kSecretsBusName) found = true;
  }
  g_variant_iter_free(names);
  return found;
}

AttributesPtr attributes_for(std::string_view service, std::string_view account) {
  // A `string_view` need not end in a null byte, which the C call requires, hence the copies. The
  // table keeps its own strings, and the final nullptr ends the argument list.
  const std::string s(service);
  const std::string a(account);
  return AttributesPtr(secret_attributes_build(&credential_schema(), kServiceAttribute, s.c_str(),
                                               kAccountAttribute, a.c_str(), nullptr));
}

}  // namespace

struct KeyringHandle {
  ObjectPtr<SecretService> service;

  // Every item with the entry's attributes, locked ones included; never unlocks.
  [[nodiscard]] std::expected<ItemListPtr, std::string> search(std::string_view svc,
                                                               std::string_view account) const {
    auto attributes = attributes_for(svc, account);
    GError* raw = nullptr;
    // No match gives a null list without an error, so success is judged by the error and not by
    // the list.
    GList* items = secret_service_search_sync(service.get(), &credential_schema(), attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return std::unexpected(error_text(error.get()));
    return ItemListPtr(items);
  }

  // The result is borrowed from the list. For a locked, an unlocked and another unlocked item it
  // is the second; null comes back for an empty list as well as for one with everything locked, so
  // callers test for emptiness first.
  [[nodiscard]] static SecretItem* first_unlocked(GList* items) {
    for (GList* i = items; i != nullptr; i = i->next) {
      auto* item = static_cast<SecretItem*>(i->data);
      if (!secret_item_get_locked(item)) return item;
    }
    return nullptr;
  }

  // The collection behind the "default" alias, or none when the keyring has no such alias.
  [[nodiscard]] std::expected<ObjectPtr<SecretCollection>, std::string> default_collection() const {
    GError* raw = nullptr;
    // A null collection without an error means the alias is not set. The items are not loaded,
    // since callers need just the lock state and a place to create an item.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return std::unexpected(error_text(error.get()));
    return ObjectPtr<SecretCollection>(collection);
  }
};

KeyringConnection::KeyringConnection(std::unique_ptr<KeyringHandle> handle)
    : handle_(std::move(handle)) {}

// Defined here because destroying the `unique_ptr` needs the complete `KeyringHandle`, which the
// header only declares.
KeyringConnection::~KeyringConnection() = default;

std::expected<std::shared_ptr<KeyringConnection>, std::string>
KeyringConnection::connect_if_offered() {
  if (!session_bus_present()) return std::shared_ptr<KeyringConnection>();

  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr bus_error(raw);
  if (!bus) {
    return std::unexpected(
        fmt::format("cannot connect to the session bus: {}", error_text(bus_error.get())));
  }
  auto offered = secrets_name_offered(bus.get());
  if (!offered) {
    return std::unexpected(
        fmt::format("cannot ask the session bus for a Secret Service: {}", offered.error()));
  }
  if (!*offered) return std::shared_ptr<KeyringConnection>();

  // GLib expects the error slot to be null on entry; whatever it held before now belongs to
  // `bus_error`.
  raw = nullptr;
  // Opening the session for transferring secrets now makes a failure show up while connecting
  // instead of at the first lookup.
  ObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr service_error(raw);
  if (!service) {
    return std::unexpected(
        fmt::format("cannot reach the Secret Service: {}", error_text(service_error.get())));
  }
  auto handle = std::make_unique<KeyringHandle>();
  handle->service = std::move(service);
  return std::make_shared<KeyringConnection>(std::move(handle));
}

std::expected<std::optional<std::string>, std::string> KeyringConnection::lookup(
    std::string_view service, std::string_view account) const {
  auto items = handle_->search(service, account);
  if (!items) return std::unexpected(items.error());
  if (items->get() != nullptr) {
    SecretItem* item = KeyringHandle::first_unlocked(items->get());
    // Matches exist but none can be read. Reporting nothing here would make
    // `CredentialEntry::read` go on to the file and possibly return a different secret.
    if (item == nullptr) return std::unexpected(std::string(kLockedText));
    GError* raw = nullptr;
    // The search does not load secrets, so without this step the item would have none to give.
    gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
    ErrorPtr error(raw);
    if (!loaded) return std::unexpected(error_text(error.get()));
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(std::string("the keyring gave no secret for the item"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied by length, so null bytes inside the secret survive and the text outlives `value`.
    return std::optional<std::string>(std::string(bytes, length));
  }

  auto collection = handle_->default_collection();
  if (!collection) return std::unexpected(collection.error());
  // Without a default collection the answer is simply that nothing was found, whereas `store`
  // fails in that case because it has nowhere to create the item.
  if (*collection && secret_collection_get_locked(collection->get())) {
    return std::unexpected(std::string(kLockedText));
  }
  return std::optional<std::string>();
}

std::expected<void, std::string> KeyringConnection::store(std::string_view service,
                                                          std::string_view account,
                                                          std::string_view secret) const {
  // The explicit length means the secret need not end in a null byte, and an empty one stays
  // empty.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

  auto items = handle_->search(service, account);
  if (!items) return std::unexpected(items.error());
  // Replacing an existing item in place keeps one entry even when it lives outside the default
  // collection; a second item there would be shadowed by the first on every lookup.
  if (items->get() != nullptr) {
    // The same choice as in `lookup`, so a locked duplicate does not block the write while an
    // unlocked match exists.
    SecretItem* item = KeyringHandle::first_unlocked(items->get());
    if (item == nullptr) return std::unexpected(std::string(kLockedText));
    GError* raw = nullptr;
    gboolean ok = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!ok) return std::unexpected(error_text(error.get()));
    return {};
  }

  auto collection = handle_->default_collection();
  if (!collection) return std::unexpected(collection.error());
  if (!*collection) return std::unexpected(std::string("the keyring has no default collection"));
  // Creating an item in a locked collection would ask the user to unlock it in a prompt.
  if (secret_collection_get_locked(collection->get())) {
    return std::unexpected(std::string(kLockedText));
  }
  // Service "mail" and account "work" are shown as "mail (work)". The label is for display;
  // searches go by the attributes.
  const std::string label = fmt::format("{} ({})", service, account);
  auto attributes = attributes_for(service, account);
  GError* raw = nullptr;
  // With the replace flag, an item with equal attributes created in this collection since the
  // search is overwritten instead of duplicated.
  ObjectPtr<SecretItem> created(secret_item_create_sync(
      collection->get(), &credential_schema(), attributes.get(), label.c_str(), value.get(),
      SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  ErrorPtr error(raw);
  if (!created) return std::unexpected(error_text(error.get()));
  return {};
}

}  // namespace tolvane::platform::credentials::internal
