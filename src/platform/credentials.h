#pragma once
// The operating system's credential store: one secret per (service, account).
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::platform {

struct CredentialError : std::runtime_error {
    enum class Kind {
        open,   // the store itself cannot be reached or opened
        read,   // the entry exists but cannot be read
        write,  // the secret cannot be stored
        remove  // the entry cannot be deleted
    };
    CredentialError(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
    Kind kind;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, or nothing when no entry exists. Throws CredentialError (open or read).
    virtual std::optional<std::string> get(const std::string& service, const std::string& account) = 0;
    // Stores or replaces the secret. Throws CredentialError (open or write).
    virtual void set(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Deletes the entry; a missing entry is not an error. Throws CredentialError (open or remove).
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace orvane::platform
