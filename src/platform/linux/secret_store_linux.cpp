// The Secret Service (gnome-keyring, KWallet and others) through libsecret.
// An entry is an item of the default collection with the attributes "service"
// and "account"; its secret is the text as given.
#include <libsecret/secret.h>

#include <string>

#include "platform/secret_store.h"

namespace orvane::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.orvane.launcher.Credential",
        // Items are found by their attributes alone, whoever wrote them.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct GErrorBox {
    GError* e = nullptr;
    ~GErrorBox() {
        if (e) g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Connects to the service. Without a session bus or a Secret Service on it
// this fails: the store is unavailable, which is not the same as "no entry".
SecretService* open_service() {
    GErrorBox err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!service) throw CredentialError(CredentialError::Kind::open, err.text());
    return service;
}

class SecretStore : public CredentialStore {
public:
    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        SecretService* svc = open_service();
        Attributes attrs(service, account);
        GErrorBox err;
        SecretValue* value = secret_service_lookup_sync(svc, schema(), attrs.table, nullptr, &err.e);
        g_object_unref(svc);
        if (err.e) throw CredentialError(CredentialError::Kind::read, err.text());
        if (!value) return std::nullopt;
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        std::string out = data ? std::string(data, len) : std::string();
        secret_value_unref(value);
        if (!data) throw CredentialError(CredentialError::Kind::read, "the stored secret cannot be read");
        return out;
    }

    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        SecretService* svc = open_service();
        Attributes attrs(service, account);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = "Orvane session (" + account + ")";
        GErrorBox err;
        gboolean ok = secret_service_store_sync(svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value, nullptr, &err.e);
        secret_value_unref(value);
        g_object_unref(svc);
        if (!ok) throw CredentialError(CredentialError::Kind::write, err.text());
    }

    void remove(const std::string& service, const std::string& account) override {
        SecretService* svc = open_service();
        Attributes attrs(service, account);
        GErrorBox err;
        secret_service_clear_sync(svc, schema(), attrs.table, nullptr, &err.e);
        g_object_unref(svc);
        // Nothing to delete is not a failure.
        if (err.e) throw CredentialError(CredentialError::Kind::remove, err.text());
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<SecretStore>(); }

}  // namespace orvane::platform
