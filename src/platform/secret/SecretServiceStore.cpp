/*
 * Stores, finds and deletes items through libsecret's blocking calls and translates between its
 * GObject items and the application's own item type. An operation locks the instance's mutex, gets
 * the service with connect(), fills an attribute table and lets search() return the matches oldest
 * first; convert() then copies out those whose secret is loaded. Small owner types release the
 * GLib errors, lists, tables and references on every return path. The availability check runs
 * apart from this, asking the bus about the service's name before it tries a connection.
 */
#include "platform/secret/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

namespace hv {
namespace {

// The entry with the null name ends the attribute list. The label is not listed because libsecret
// keeps it as a property of the item itself, so it cannot be searched for here.
const SecretSchema kSchema = {
    "com.halvanelabs.halvanemac.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Owns the GError a GLib call may set through out(). GLib expects the pointer to be null when a
// call starts, so a holder must not be passed on to another call once it has an error.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

struct GObjectDeleter {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;

// Owns the list nodes and one reference to each item. The move constructor empties its source so
// that the list is freed once; search() relies on it to return the list inside a pair.
struct ItemList {
    GList* list = nullptr;
    ItemList() = default;
    ItemList(ItemList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() {
        if (list) g_list_free_full(list, g_object_unref);
    }
    // The pointers are borrowed: they are valid only while this ItemList lives.
    std::vector<::SecretItem*> items() const {
        std::vector<::SecretItem*> out;
        for (GList* l = list; l; l = l->next) out.push_back(static_cast<::SecretItem*>(l->data));
        return out;
    }
};

// The table is made without destroy functions and stores bare pointers, so the keys and the
// strings given to set() must outlive it and stay unmodified. Callers pass literals and their own
// parameters.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* key, const std::string& value) {
        g_hash_table_insert(table, const_cast<char*>(key), const_cast<char*>(value.c_str()));
    }
};

SecretStatus serviceFailure(SecretError code, std::string message) {
    return {code, std::move(message)};
}

// The open-session flag sets up the session through which secrets are transferred, so a service
// that cannot provide one is reported here as unavailable and not later by a search.
std::pair<ServicePtr, SecretStatus> connect() {
    ErrorHolder error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service)
        return {nullptr, serviceFailure(SecretError::unavailable, "Secret Service: " + error.message())};
    return {ServicePtr(service), SecretStatus::success()};
}

// Items matching the attributes, oldest first, with their secrets loaded (unlocking when needed).
std::pair<ItemList, SecretStatus> search(SecretService* service, const Attributes& attributes, bool secrets) {
    ErrorHolder error;
    ItemList found;
    // Without the ALL flag libsecret returns just one match, which would hide duplicates from
    // write() and the removals and other accounts from list().
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    found.list = secret_service_search_sync(service, &kSchema, attributes.table,
                                            static_cast<SecretSearchFlags>(flags), nullptr, error.out());
    // The error decides, not the list: an empty GList is a null pointer, so a search without
    // matches looks like null too.
    if (error.error) return {std::move(found), serviceFailure(SecretError::failed, error.message())};
    // Sorting can change the first node, so the returned head has to be stored back for ItemList
    // to free the whole list.
    found.list = g_list_sort(found.list, [](gconstpointer a, gconstpointer b) -> gint {
        auto* x = static_cast<::SecretItem*>(const_cast<gpointer>(a));
        auto* y = static_cast<::SecretItem*>(const_cast<gpointer>(b));
        const guint64 cx = secret_item_get_created(x);
        const guint64 cy = secret_item_get_created(y);
        if (cx != cy) return cx < cy ? -1 : 1;
        // Same second: item paths end in a counter, so the shorter path is the older item.
        const std::string_view px = g_dbus_proxy_get_object_path(G_DBUS_PROXY(x));
        const std::string_view py = g_dbus_proxy_get_object_path(G_DBUS_PROXY(y));
        // For paths ending in "/9" and "/10" the length puts 9 first, while comparing the text
        // alone would put "10" before "9".
        if (px.size() != py.size()) return px.size() < py.size() ? -1 : 1;
        return px.compare(py);
    });
    return {std::move(found), SecretStatus::success()};
}

// Copies everything into owned strings, since the table, label and secret value obtained from
// libsecret are released before returning. Gives nothing when the item has no secret loaded, so it
// suits only searches made with secrets.
std::optional<hv::SecretItem> convert(::SecretItem* item) {
    GHashTable* attributes = secret_item_get_attributes(item);
    auto attribute = [&](const char* key) {
        const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
        return std::string(value ? value : "");
    };
    // The two empty braces are the secret and the label, which are filled in below.
    hv::SecretItem out{attribute("service"), attribute("account"), {}, {}, attribute("comment")};
    g_hash_table_unref(attributes);
    if (gchar* label = secret_item_get_label(item)) {
        out.label = label;
        g_free(label);
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::nullopt;  // still locked
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The explicit length keeps zero bytes inside a secret.
    out.secret.assign(bytes, length);
    secret_value_unref(value);
    return out;
}

// Checked before GDBus is asked for the session bus, because GDBus may otherwise try to launch one
// when no address is set. An empty variable counts as unset.
bool busConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    // GDBus also finds the per-user bus of systemd sessions without the variable.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Handles two bus methods with different signatures: NameHasOwner takes the name and returns a
// boolean, while ListActivatableNames takes no arguments and returns an array of names to look
// through. An error or no reply within 2000 ms counts as not reachable.
bool nameReachable(GDBusConnection* bus, const char* method, const char* name) {
    ErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", name) : nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out());
    if (!reply) return false;
    bool found = false;
    if (std::string_view(method) == "NameHasOwner") {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* each = nullptr;
        // The "&s" format borrows each string from the reply, so nothing is freed per pass, and
        // the reply must be released after the loop.
        while (g_variant_iter_loop(names, "&s", &each)) {
            if (g_strcmp0(each, name) == 0) found = true;
        }
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}
}  // namespace

bool SecretServiceStore::isAvailable() {
    if (!busConfigured()) return false;
    ErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus) return false;
    const char* name = "org.freedesktop.secrets";
    // A running service is enough; the list of activatable names is fetched only when nobody owns
    // the name yet.
    const bool reachable =
        nameReachable(bus, "NameHasOwner", name) || nameReachable(bus, "ListActivatableNames", name);
    g_object_unref(bus);
    if (!reachable) return false;
    // A known name does not prove that the service works, so the answer comes from a real
    // connection, which may start the service.
    auto [service, status] = connect();
    return status.ok();
}

std::optional<hv::SecretItem> SecretServiceStore::read(const std::string& service,
                                                       const std::string& account) {
    std::lock_guard lock(mutex_);
    auto [connection, status] = connect();
    if (!status.ok()) return std::nullopt;
    Attributes attributes;
    attributes.set("service", service);
    attributes.set("account", account);
    auto [found, searched] = search(connection.get(), attributes, true);
    if (!searched.ok()) return std::nullopt;
    // Takes the oldest match whose secret could be loaded; a duplicate that is still locked is
    // passed over.
    for (auto* item : found.items()) {
        if (auto converted = convert(item)) return converted;
    }
    return std::nullopt;
}

SecretList SecretServiceStore::list(const std::string& service) {
    std::lock_guard lock(mutex_);
    SecretList result;
    auto [connection, status] = connect();
    if (!status.ok()) {
        result.status = status;
        return result;
    }
    Attributes attributes;
    attributes.set("service", service);
    auto [found, searched] = search(connection.get(), attributes, true);
    result.status = searched;
    // Items that remain locked are left out without changing the status.
    for (auto* item : found.items()) {
        if (auto converted = convert(item)) result.items.push_back(std::move(*converted));
    }
    return result;
}

SecretStatus SecretServiceStore::write(const hv::SecretItem& item) {
    for (const auto* text : {&item.service, &item.account, &item.label, &item.comment}) {
        if (!isValidUtf8(*text))
            return serviceFailure(SecretError::invalidArgument, "attribute is not UTF-8");
    }
    std::lock_guard lock(mutex_);
    auto [connection, status] = connect();
    if (!status.ok()) return status;

    // The comment is left out of the search key: an item whose comment is about to change would
    // otherwise not be found, and a second one would be created.
    Attributes key;
    key.set("service", item.service);
    key.set("account", item.account);
    auto [found, searched] = search(connection.get(), key, false);
    if (!searched.ok()) return searched;

    Attributes attributes;
    attributes.set("service", item.service);
    attributes.set("account", item.account);
    attributes.set("comment", item.comment);
    // The content type is chosen from the bytes because a secret, unlike the attributes, may be
    // binary.
    const char* contentType = isValidUtf8(item.secret) ? "text/plain" : "application/octet-stream";
    SecretValue* value =
        secret_value_new(item.secret.data(), static_cast<gssize>(item.secret.size()), contentType);
    ErrorHolder error;
    const auto existing = found.items();
    if (existing.empty()) {
        const bool stored =
            secret_service_store_sync(connection.get(), &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                      item.label.c_str(), value, nullptr, error.out());
        secret_value_unref(value);
        return stored ? SecretStatus::success() : serviceFailure(SecretError::failed, error.message());
    }

    // Update in place: the secret first, so a failure leaves the previous secret readable.
    ::SecretItem* target = existing.front();
    // The target is the oldest match, the one read() tries first. The chain stops at the first
    // failing call, so the shared error holder is set at most once and describes that call.
    const bool updated =
        secret_item_set_secret_sync(target, value, nullptr, error.out()) &&
        secret_item_set_attributes_sync(target, &kSchema, attributes.table, nullptr, error.out()) &&
        secret_item_set_label_sync(target, item.label.c_str(), nullptr, error.out());
    secret_value_unref(value);
    if (!updated) return serviceFailure(SecretError::failed, error.message());
    // Older duplicates (written by another tool) would shadow nothing but confuse list(); drop them.
    for (std::size_t i = 1; i < existing.size(); ++i) secret_item_delete_sync(existing[i], nullptr, nullptr);
    // Deleting the duplicates does not affect the result, as the item itself is already updated.
    return SecretStatus::success();
}

SecretStatus SecretServiceStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto [connection, status] = connect();
    if (!status.ok()) return status;
    Attributes attributes;
    attributes.set("service", service);
    attributes.set("account", account);
    auto [found, searched] = search(connection.get(), attributes, false);
    if (!searched.ok()) return searched;
    if (found.items().empty()) return serviceFailure(SecretError::notFound, "item not found");
    // Deletes every duplicate as well, or read() would still find the item. The first failure ends
    // the loop, and items deleted before it stay deleted.
    for (auto* item : found.items()) {
        ErrorHolder error;
        if (!secret_item_delete_sync(item, nullptr, error.out()))
            return serviceFailure(SecretError::failed, error.message());
    }
    return SecretStatus::success();
}

SecretStatus SecretServiceStore::removeAll(const std::string& service) {
    std::lock_guard lock(mutex_);
    auto [connection, status] = connect();
    if (!status.ok()) return status;
    Attributes attributes;
    attributes.set("service", service);
    auto [found, searched] = search(connection.get(), attributes, false);
    if (!searched.ok()) return searched;
    // With no match the loop does not run and the result is success, unlike remove().
    for (auto* item : found.items()) {
        ErrorHolder error;
        if (!secret_item_delete_sync(item, nullptr, error.out()))
            return serviceFailure(SecretError::failed, error.message());
    }
    return SecretStatus::success();
}

}  // namespace hv
