#include "platform/secret/KeychainService.h"

#include <libsecret/secret.h>

#include "core/storage/StorageError.h"

namespace quorvel {

namespace {

const SecretSchema* sessionSchema() {
    // SECRET_SCHEMA_NONE keeps the schema name among the attributes, so lookups never match
    // another program's items that happen to use an "account" attribute.
    static const SecretSchema schema = {
        KeychainService::kSchemaName,
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string message() const { return error != nullptr ? error->message : "unknown failure"; }
};

/// The attribute table of one account; libsecret copies what it needs.
struct Attributes {
    explicit Attributes(const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

}  // namespace

struct KeychainService::Connection {
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;
    ~Connection() {
        if (service != nullptr) {
            g_object_unref(service);
        }
        // GLib's shared session bus: released, never closed, as others in the process may
        // use it.
        if (bus != nullptr) {
            g_object_unref(bus);
        }
    }
};

KeychainService::KeychainService(std::shared_ptr<AppLogging> logger) : logger_(std::move(logger)) {}

KeychainService::~KeychainService() = default;

void KeychainService::reportUnavailable(const std::string& reason) {
    if (reported_) {
        return;
    }
    reported_ = true;
    logger_->error("The sign-in is not kept: no usable Secret Service (" + reason + ")");
}

KeychainService::Connection* KeychainService::connect() {
    if (connection_) {
        return connection_.get();
    }
    auto connection = std::make_unique<Connection>();
    ErrorHolder error;
    connection->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (connection->bus == nullptr) {
        reportUnavailable(error.message());
        return nullptr;
    }
    // By default GLib ends the whole process when the session bus goes away; losing the
    // keychain must only mean "signed out".
    g_dbus_connection_set_exit_on_close(connection->bus, FALSE);
    // A service object of our own rather than libsecret's shared one, so that releasing this
    // keychain lets go of the connection.
    connection->service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                   SECRET_SERVICE_NONE, nullptr, &error.error);
    if (connection->service == nullptr) {
        reportUnavailable(error.message());
        return nullptr;
    }
    connection_ = std::move(connection);
    return connection_.get();
}

void KeychainService::dropIfClosed() {
    if (connection_ && g_dbus_connection_is_closed(connection_->bus)) {
        connection_.reset();
    }
}

void KeychainService::save(const std::string& value, const std::string& account) {
    std::lock_guard lock(mutex_);
    Connection* connection = connect();
    if (connection == nullptr) {
        throw StorageError::encodingFailed();
    }
    Attributes attributes(account);
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    ErrorHolder error;
    const gboolean stored = secret_service_store_sync(
        connection->service, sessionSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
        "Orbenu sign-in", secret, nullptr, &error.error);
    secret_value_unref(secret);
    if (!stored) {
        reportUnavailable(error.message());
        dropIfClosed();
        throw StorageError::encodingFailed();
    }
}

std::optional<std::string> KeychainService::load(const std::string& account) {
    std::lock_guard lock(mutex_);
    Connection* connection = connect();
    if (connection == nullptr) {
        return std::nullopt;
    }
    Attributes attributes(account);
    ErrorHolder error;
    // A search that loads secrets but does not unlock: an item in a locked keyring reads as
    // nothing rather than raising an unlock prompt from a background thread.
    GList* items =
        secret_service_search_sync(connection->service, sessionSchema(), attributes.table,
                                   SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.error);
    if (error.error != nullptr) {
        reportUnavailable(error.message());
        dropIfClosed();
    }
    SecretValue* secret =
        items != nullptr ? secret_item_get_secret(static_cast<SecretItem*>(items->data)) : nullptr;
    g_list_free_full(items, g_object_unref);
    if (secret == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::optional<std::string> text;
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        text.emplace(bytes, length);
    }
    secret_value_unref(secret);
    return text;
}

void KeychainService::deleteItem(const std::string& account) {
    std::lock_guard lock(mutex_);
    Connection* connection = connect();
    if (connection == nullptr) {
        throw StorageError::encodingFailed();
    }
    Attributes attributes(account);
    ErrorHolder error;
    // False without an error: there was no item, which is fine.
    secret_service_clear_sync(connection->service, sessionSchema(), attributes.table, nullptr,
                              &error.error);
    if (error.error != nullptr) {
        reportUnavailable(error.message());
        dropIfClosed();
        throw StorageError::encodingFailed();
    }
}

}  // namespace quorvel
